// What a stop costs beyond the recogniser: recording_stop from its call to its return for a 5 s dictation of
// espeak-ng speech, on a scripted model of tiny.en's size, with the real desktop layer under a private Xvfb and
// PulseAudio, pasting into a GTK entry. From each run it subtracts the time spent inside whisper_full_with_state
// and the fixed pauses (100 ms before the paste, the paste's settle pause). 10 runs after a warm-up.
// Prints last "stop_overhead_ms: median M".

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

#include "audio/capture.hpp"
#include "bench_process.hpp"
#include "commands/recording.hpp"
#include "dictation.hpp"
#include "models/info.hpp"
#include "models/paths.hpp"
#include "paste.hpp"
#include "platform/linux/desktop.hpp"
#include "settings.hpp"
#include "short_run.hpp"
#include "support/gtk_main.hpp"
#include "support/paste_target.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_home.hpp"
#include "support/xvfb.hpp"
#include "test_model/test_model.hpp"
#include "whisper/transcribe.hpp"

namespace {

using std::chrono::milliseconds;
using ms = std::chrono::duration<double, std::milli>;

// Counted in samples, not in time: a dictation is stopped once its buffer holds this many, however
// long the sound server takes to deliver them.
constexpr std::size_t five_seconds = 5 * dictation::sample_rate;
// The words the microphone hears. The scripted model written in main spells the same sentence, so
// a changed text needs changing there as well.
const std::string said = "send the report to Mike before noon";

struct Run {
    double total_ms = 0;
    double inference_ms = 0;
    // What is left of a stop once the recogniser and the two deliberate pauses are taken out. With
    // a total of 700 ms, 400 ms of inference and pauses of 100 ms and 50 ms, it would be 150 ms.
    // Nothing clamps the result at zero.
    double overhead_ms() const {
        return total_ms - inference_ms - ms(dictation::paste_pause).count() - ms(dictation::paste_settle_pause).count();
    }
};

// Drives one dictation at a time on objects that main owns. It holds references only, so the app,
// the state and the target must outlive it and any task that dictate has started.
struct Rig {
    test_support::GtkTestApp& app;
    AppState& state;
    test_support::PasteTarget& target;

    // One dictation of at least 5 s; none when any step failed.
    std::optional<Run> dictate() {
        // Each run pastes the same transcript, so text left from the run before would satisfy the
        // wait at the end of this one even if the new paste failed.
        target.send("clear");
        if (!target.wait_line([](const std::string& l) { return l == "cleared"; }, milliseconds(5'000))) {
            std::fprintf(stderr, "stop_overhead: the entry was not cleared\n");
            return std::nullopt;
        }
        if (auto started = commands::recording::recording_start(app, state); !started) {
            std::fprintf(stderr, "stop_overhead: start failed: %s\n", started.error().display().c_str());
            return std::nullopt;
        }
        const auto recorded = [&] { return state.samples->with([](const auto& s) { return s.size(); }); };
        // Pumps the GTK loop while waiting. The size is polled, so the recording can end slightly
        // longer than 5 s but not shorter.
        if (!test_support::pump_until([&] { return recorded() >= five_seconds; }, milliseconds(20'000))) {
            std::fprintf(stderr, "stop_overhead: the microphone delivered too little\n");
            return std::nullopt;
        }

        // Timed on the task itself, so that this thread's polling does not count.
        struct Outcome {
            Result<commands::recording::StopRecordingResult> result;
            Run run;
        };
        // A promise cannot be copied, so the task shares it by pointer: the lambda stays copyable
        // and the promise lives until both sides have finished with it.
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        app.runtime().spawn("stop_recording", [this, promise] {
            // The counter is a running total, so the difference of two readings is this stop's
            // share. Both readings lie outside the two clock readings, which keeps their own cost
            // out of the total.
            const auto inference_before = whisper::transcribe::inference_time_total();
            const auto started = std::chrono::steady_clock::now();
            auto result = commands::recording::recording_stop(app, state);
            const auto ended = std::chrono::steady_clock::now();
            const auto inference = whisper::transcribe::inference_time_total() - inference_before;
            // The inner braces fill Run by position: the total first, then the inference time.
            promise->set_value({std::move(result), {ms(ended - started).count(), ms(inference).count()}});
        });
        // The stop runs on its own task while this thread keeps GTK going. The return value is not
        // needed, as the future itself is asked again below.
        test_support::pump_until([&] { return future.wait_for(milliseconds(0)) == std::future_status::ready; },
                                 milliseconds(120'000));
        if (future.wait_for(milliseconds(0)) != std::future_status::ready) {
            std::fprintf(stderr, "stop_overhead: the stop did not end\n");
            // std::_Exit runs no destructors, so the helpers have to be ended by hand first.
            bench::end_helpers();
            std::_Exit(1); // the task still uses this rig
        }
        Outcome outcome = future.get();
        // A stop that did not paste is as useless here as one that failed: its time would lack the
        // paste, while overhead_ms would still subtract the pauses.
        if (!outcome.result || !outcome.result->pasted) {
            std::fprintf(stderr, "stop_overhead: the stop did not paste: %s\n",
                         outcome.result ? outcome.result->transcript.c_str()
                                        : outcome.result.error().display().c_str());
            return std::nullopt;
        }
        // Waits outside the timed section, so the entry's own delay is not counted. It confirms
        // that the paste arrived before the next run clears the entry.
        if (!target.wait_text(outcome.result->transcript, milliseconds(5'000), test_support::pump_pending)) {
            std::fprintf(stderr, "stop_overhead: the text never arrived\n");
            return std::nullopt;
        }
        return outcome.run;
    }
};

// Sorts its own copy and needs at least one value. {3, 1, 2} gives 2, and {4, 1, 3, 2} gives (2 +
// 3) / 2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main() {
    try {
        // The order of these locals matters: GTK needs the display to be up, and the app is
        // destroyed before the home directory, the sound server and the display it uses.
        test_support::Xvfb xvfb;
        test_support::init_gtk(xvfb.display());
        test_support::PulseServer pulse;
        test_support::TempHome home;
        test_support::GtkTestApp app(home.path() / "data");
        auto state = AppState::create();
        // Shared with the app, and kept here too so that main can drop the stream itself at the
        // end.
        auto held = std::make_shared<audio::capture::HeldStream>();
        app.managed().manage(std::make_shared<platform::Desktop>(
            platform::make_linux_desktop({.display = xvfb.display(), .sound_server = pulse.address()})));
        app.managed().manage(held);
        app.managed().manage(state);

        AppSettings chosen;
        chosen.active_model = "tiny.en";
        chosen.microphone_device = pulse.source().description;
        if (!settings::write_settings(models::paths::settings_path(app).value(), chosen)) {
            std::fprintf(stderr, "stop_overhead: cannot write the settings\n");
            return 1;
        }
        // The generated file takes the name that the model table gives for the chosen model, in
        // the app's own models directory.
        const auto model =
            models::paths::models_dir(app).value() / models::info::find_model(chosen.active_model)->file_name;
        if (auto written = test_model::write_model(
                model, {test_model::Size::Tiny, test_model::pieces_of(" Send the report to Mike before noon."), 1});
            !written) {
            std::fprintf(stderr, "stop_overhead: %s\n", written.error().c_str());
            return 1;
        }

        test_support::PasteTarget target(xvfb.display());
        // The paste goes to whichever window has the focus, so no dictation may start before the
        // target has it.
        if (!target.wait_line([](const std::string& l) { return l == "focus"; }, milliseconds(15'000))) {
            std::fprintf(stderr, "stop_overhead: the target window never got focus\n");
            return 1;
        }
        // The speech goes round for as long as the benchmark runs; only the recordings keep it.
        test_support::PipeFeeder feeder(pulse.fifo(), test_support::make_speech(said, 44'100, 2), 44'100, 2, true);

        Rig rig{app, *state, target};
        std::vector<double> overheads, totals, inferences;
        const int count = bench::full_or_short(10, 1);
        // The bound is inclusive to make room for the warm-up: a count of 10 gives 11 dictations,
        // of which 10 are kept.
        for (int i = 0; i <= count; ++i) {
            const auto run = rig.dictate();
            if (!run) {
                return 1;
            }
            if (i == 0) {
                continue; // the warm-up: first paste maps keys and opens connections
            }
            overheads.push_back(run->overhead_ms());
            totals.push_back(run->total_ms);
            inferences.push_back(run->inference_ms);
        }
        held->stream.reset(); // before the sound server goes

        // Each median is taken on its own, so the printed lines need not add up. Totals of 500,
        // 600 and 700 with inference of 300, 350 and 500 have medians 250 apart, yet the median of
        // their differences is 200.
        std::printf("stop_ms: median %.1f (recording_stop end to end, %d runs of 5 s)\n", median(totals), count);
        std::printf("inference_ms: median %.1f (inside whisper_full_with_state)\n", median(inferences));
        std::printf("fixed_pauses_ms: %.1f\n",
                    ms(dictation::paste_pause).count() + ms(dictation::paste_settle_pause).count());
        std::printf("stop_overhead_ms: min %.1f max %.1f\n", *std::min_element(overheads.begin(), overheads.end()),
                    *std::max_element(overheads.begin(), overheads.end()));
        std::printf("stop_overhead_ms: median %.1f\n", median(overheads));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stop_overhead: %s\n", e.what());
        return 1;
    }
}
