// How fast the hotkey acts, through the whole hotkey layer with the real desktop under a private Xvfb and
// PulseAudio: the supervisor installs the XKB tap, XTest holds Alt and then Ctrl, and this thread runs the main
// loop. press_to_recording_ms: from the key-down of Ctrl until the recording flag is set and the microphone has
// delivered into the buffer. release_to_stop_ms: from the key-up of Ctrl until recording_stop has begun.
// 20 rounds after a warm-up (which loads the model). Prints last "release_to_stop_ms: median M2".

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/capture.hpp"
#include "bench_process.hpp"
#include "hotkey/listener.hpp"
#include "models/info.hpp"
#include "models/paths.hpp"
#include "platform/linux/desktop.hpp"
#include "platform/linux/x11_ptr.hpp"
#include "settings.hpp"
#include "short_run.hpp"
#include "support/gtk_main.hpp"
#include "support/pulse_server.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_home.hpp"
#include "support/xvfb.hpp"
#include "test_model/test_model.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using ms = std::chrono::duration<double, std::milli>;
using std::chrono::milliseconds;

const int rounds = bench::full_or_short(20, 2);

// Takes a copy, so the caller's order is kept. With an even count it averages the middle two: 20
// values use indices 9 and 10. The vector must not be empty, or the index n / 2 - 1 wraps around.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the main loop without sleeping until `done`; the moment it held, or none after `timeout`.
template <typename F> std::optional<clock_type::time_point> spin_until(F done, milliseconds timeout) {
    // A `done` that always returns false makes this a fixed wait that still serves the main loop;
    // main uses it so between key events.
    const auto end = clock_type::now() + timeout;
    while (clock_type::now() < end) {
        if (done()) {
            return clock_type::now();
        }
        // FALSE means the call returns at once when nothing is pending. The condition is therefore
        // tested again after every iteration, and the returned moment isn't delayed by a sleep.
        g_main_context_iteration(nullptr, FALSE);
    }
    return std::nullopt;
}

// Doesn't return; the int type only lets main write `return fail(...)`. _Exit runs no destructors
// and flushes no streams, hence the explicit flush and the call that ends the X and sound servers.
int fail(const char* what) {
    std::printf("hotkey_latency: %s\n", what); // standard error is captured for the log
    std::fflush(stdout);
    bench::end_helpers();
    std::_Exit(1); // the hotkey's threads still use the rig
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace

int main() {
    try {
        test_support::Xvfb xvfb;
        test_support::init_gtk(xvfb.display());
        test_support::PulseServer pulse;
        test_support::TempHome home;
        auto& app = *new test_support::GtkTestApp(home.path() / "data"); // lives as long as the hotkey's threads
        auto state = AppState::create();
        // Kept here as well as in the app, so that the stream can be released by hand before
        // _Exit.
        auto held = std::make_shared<audio::capture::HeldStream>();
        app.managed().manage(std::make_shared<platform::Desktop>(
            platform::make_linux_desktop({.display = xvfb.display(), .sound_server = pulse.address()})));
        app.managed().manage(held);
        app.managed().manage(state);

        AppSettings chosen;
        // Selects the private sound server's source by its description, so the recording takes
        // what the feeder plays.
        chosen.microphone_device = pulse.source().description;
        if (!settings::write_settings(models::paths::settings_path(app).value(), chosen)) {
            return fail("cannot write the settings");
        }
        const auto model =
            models::paths::models_dir(app).value() / models::info::find_model(chosen.active_model)->file_name;
        // Written where the chosen settings look for the active model, and before the first
        // dictation, which loads it.
        if (!test_model::write_model(model, {test_model::Size::Micro, test_model::pieces_of(" Noted."), 1})) {
            return fail("cannot write the model");
        }
        test_support::PipeFeeder feeder(pulse.fifo(), test_support::make_speech("noted", 44'100, 2), 44'100, 2, true);

        // Capturing starts before the listener does, so the "tap active" line can't slip by
        // unseen.
        test_support::StderrCapture log;
        hotkey::listener::start_hotkey_listener(app);
        // Keys sent before the tap is installed would go unnoticed, and the first round would wait
        // for a recording that never starts.
        if (!spin_until([&] { return log.text().find("[hotkey] tap active") != std::string::npos; },
                        milliseconds(20'000))) {
            return fail("the tap was never installed");
        }
        x11::Display keys(XOpenDisplay(xvfb.display().c_str()));
        const auto key = [&](KeySym sym, bool down) {
            // XTest sends keycodes, not keysyms, so the symbol is looked up in the server's
            // current keyboard mapping.
            XTestFakeKeyEvent(keys.get(), XKeysymToKeycode(keys.get(), sym), down ? True : False, CurrentTime);
            // Xlib buffers requests. Without the flush the key event could stay in this process
            // while the clock already runs.
            XFlush(keys.get());
            return clock_type::now();
        };

        std::vector<double> press_ms, release_ms;
        for (int i = 0; i <= rounds; ++i) {
            // The events of earlier rounds stay in the list; this index marks where the present
            // round's begin.
            const auto completed = app.events().size();
            key(XK_Alt_L, true);
            // Alt is held for 20 ms first, with the loop running, so that Ctrl is the key that
            // completes the chord and starts the clock.
            spin_until([] { return false; }, milliseconds(20));
            const auto pressed = key(XK_Control_L, true);
            const auto recording = spin_until(
                [&] {
                    // The flag alone would end the wait before any sound had arrived. The samples
                    // are read through `with`, because the capture fills them while this thread
                    // looks.
                    return state->is_recording->load() &&
                           state->samples->with([](const auto& s) { return !s.empty(); });
                },
                milliseconds(30'000));
            if (!recording) {
                return fail("the recording never started");
            }
            // Holds the chord for a further 300 ms, so there is speech to transcribe and the
            // release falls in a running recording.
            spin_until([] { return false; }, milliseconds(300));
            // Read just before the release. The counter grows over the rounds, so a stop shows as
            // a rise above this value: after two stops, the wait ends at 3.
            const auto stops = state->stops->load();
            const auto released = key(XK_Control_L, false);
            const auto stopping = spin_until([&] { return state->stops->load() > stops; }, milliseconds(10'000));
            if (!stopping) {
                return fail("the stop never began");
            }
            // Alt stays down until the stop has begun, so the measured stop answers the key-up of
            // Ctrl alone.
            key(XK_Alt_L, false);
            // The next round may start only when the result is out and processing is over;
            // otherwise its press would meet a busy application. The comparison with 1 also means
            // that a second completion event in the round runs into the timeout.
            if (!spin_until(
                    [&] {
                        const auto names = app.event_names();
                        return std::count(names.begin() + static_cast<std::ptrdiff_t>(completed), names.end(),
                                          "transcription:complete") == 1 &&
                               !state->is_processing->load();
                    },
                    milliseconds(60'000))) {
                return fail("the dictation never ended");
            }
            if (i > 0) {
                press_ms.push_back(ms(*recording - pressed).count());
                release_ms.push_back(ms(*stopping - released).count());
            }
        }
        // Ends the capture and takes the whole log, from which the two release counts are read.
        const std::string logged = log.finish();
        const std::size_t suspected = count(logged, "possible spurious release");
        const std::size_t deferred = count(logged, "deferred: confirmed release");

        std::printf("rounds: %d after a warm-up\n", rounds);
        // The log covers the warm-up too, so the number of releases is rounds + 1: 21 in a full
        // run. The times leave the warm-up out.
        std::printf("suspected_releases: %zu of %d releases (%zu stopped by the 80 ms verification)\n", suspected,
                    rounds + 1, deferred);
        std::printf("press_to_recording_ms: min %.2f max %.2f\n", *std::min_element(press_ms.begin(), press_ms.end()),
                    *std::max_element(press_ms.begin(), press_ms.end()));
        std::printf("release_to_stop_ms: min %.2f max %.2f\n", *std::min_element(release_ms.begin(), release_ms.end()),
                    *std::max_element(release_ms.begin(), release_ms.end()));
        std::printf("press_to_recording_ms: median %.2f\n", median(press_ms));
        std::printf("release_to_stop_ms: median %.2f\n", median(release_ms));
        std::fflush(stdout);
        // The microphone stream is released while its sound server still runs; end_helpers
        // terminates that server next.
        held->stream.reset();
        bench::end_helpers();
        // Output was flushed above because _Exit doesn't do it. Returning normally would destroy
        // the rig under the hotkey's running threads.
        std::_Exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hotkey_latency: %s\n", e.what());
        return 1;
    }
}
