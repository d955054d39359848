// A day of dictation in one run: 1,000 dictations through recording_start/recording_stop with the real
// recogniser on the micro generated model, a fake microphone delivering 2 s of speech-like noise each, and the
// real history and usage files in a temporary home. Every 25 dictations it samples the resident set and the
// open file descriptors; after each it checks that the dictation left an entry of its own in the history (the
// newest, stamped after the dictation began and after the entry before it, with the list one longer than
// before, up to its limit) and its usage record. Every dictation pastes the same text, so the stamps and the count are
// what tell a lost entry from the one before it. Prints "rss_growth_kb_per_100: G" (the least-squares slope over the
// samples after the first), "fd_growth: F", "history_entries: H" and last "soak_lost_entries: L".

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.hpp"
#include "commands/recording.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/fake_desktop.hpp"
#include "history.hpp"
#include "short_run.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"
#include "test_model/test_model.hpp"
#include "usage_stats.hpp"
#include "whisper/context.hpp"
#include "whisper/decoding_state.hpp"

namespace {

const int dictations = bench::full_or_short(1'000, 12);
const int sample_every = bench::full_or_short(25, 3);
constexpr const char* spoken = " Send the report.";
constexpr const char* pasted = "Send the report.";
constexpr std::uint64_t words_each = 3;

long rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

long open_fds() {
    long n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// Two seconds at 16 kHz: noise loud enough to pass the silence check.
std::vector<std::int16_t> two_seconds(std::uint32_t seed) {
    std::vector<std::int16_t> samples(32'000);
    for (auto& s : samples) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(static_cast<int>(seed >> 20) - 2048);
    }
    return samples;
}

// The slope of the least-squares line through (x, y): memory growth over the whole run, which one noisy
// sample at either end cannot make or hide.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
    const auto n = static_cast<double>(x.size());
    double sx = 0;
    double sy = 0;
    double sxx = 0;
    double sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double spread = n * sxx - sx * sx;
    return spread > 0 ? (n * sxy - sx * sy) / spread : 0.0;
}

} // namespace

int main() {
    // As the application does: the recogniser's own log lines never reach standard error.
    whisper::context::silence_library_logs();
    const test_support::TempHome home;
    const auto data_dir = home.path() / "data";
    auto model = test_model::write_model(data_dir / "whisper-models" / "ggml-base.en.bin",
                                         {test_model::Size::Micro, test_model::pieces_of(spoken), 1});
    if (!model) {
        std::fprintf(stderr, "soak: writing the model failed: %s\n", model.error().c_str());
        return 1;
    }
    fakes::FakeApp app{data_dir};
    const auto state = AppState::create();
    fakes::FakeDesktop desktop;
    desktop.audio_input->default_device = platform::AudioDevice{"Built-in Microphone", true};
    desktop.audio_input->device_list = {{"Built-in Microphone", true}};
    app.managed().manage(state);
    app.managed().manage(desktop.desktop());
    app.managed().manage(std::make_shared<audio::capture::HeldStream>());

    // The paste runs on the main thread: this thread plays it.
    std::atomic<bool> stop_pump{false};
    std::thread pump([&] {
        while (!stop_pump) {
            app.fake_main().drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    int lost = 0;
    long first_fds = 0;
    long last_fds = 0;
    std::vector<double> sampled_at;
    std::vector<double> sampled_rss;
    std::size_t history_entries = 0;
    std::uint64_t newest_stamp = 0;
    for (int i = 1; i <= dictations; ++i) {
        const std::uint64_t began = state::now_ms();
        const auto started = commands::recording::recording_start(app, *state);
        if (started) {
            desktop.audio_input->deliver_values(two_seconds(static_cast<std::uint32_t>(i)));
        }
        const auto stopped = commands::recording::recording_stop(app, *state);
        const auto history = history::load_history(app);
        const auto usage = usage_stats::load(app);
        // One longer than after the dictation before, up to the limit: a lost entry counts once, not again
        // for every dictation after it.
        const std::size_t expected_entries = std::min(history_entries + 1, history::max_entries);
        const bool own_entry = history && history->size() == expected_entries && history->back().text == pasted &&
                               history->back().timestamp_ms >= began && history->back().timestamp_ms > newest_stamp;
        const bool counted = usage.total_dictations == static_cast<std::uint64_t>(i) &&
                             usage.total_words == words_each * static_cast<std::uint64_t>(i);
        if (!started || !stopped || !stopped->pasted || !own_entry || !counted) {
            ++lost;
        }
        if (history && !history->empty()) {
            newest_stamp = std::max(newest_stamp, history->back().timestamp_ms);
        }
        history_entries = history ? history->size() : 0;
        if (i % sample_every == 0) {
            // Used decoding states are freed on a thread of their own shortly after the stop: the sample is
            // taken once they are gone, so that it shows what stays rather than what is still being let go.
            (void)test_support::wait_until([] { return whisper::live_decoding_states() == 0; },
                                           std::chrono::seconds(2));
            const long rss = rss_kb();
            last_fds = open_fds();
            // The first sample is the baseline: the model, the recogniser's buffers and the files are warm by then.
            if (i == sample_every) {
                first_fds = last_fds;
            } else {
                sampled_at.push_back(i);
                sampled_rss.push_back(static_cast<double>(rss));
            }
            std::printf("after %d: rss_kb %ld, fds %ld\n", i, rss, last_fds);
            std::fflush(stdout);
        }
    }
    stop_pump = true;
    pump.join();

    std::printf("rss_growth_kb_per_100: %.1f\n", 100.0 * slope(sampled_at, sampled_rss));
    std::printf("fd_growth: %ld\n", last_fds - first_fds);
    std::printf("history_entries: %zu\n", history_entries);
    std::printf("soak_lost_entries: %d\n", lost);
    return 0;
}
