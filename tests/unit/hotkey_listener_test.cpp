// The hotkey's supervisor steps and emitter on a fake application: which events and actions each signal gives,
// in which order they reach the main thread, and the installation's retries.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/recording.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/fake_window_layer.hpp"
#include "hotkey/listener.hpp"
#include "hotkey/platform.hpp"
#include "models/paths.hpp"
#include "settings.hpp"
#include "support/child_process.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace listener = hotkey::listener;
namespace tap = hotkey::listener::platform;
using listener::HotkeySignal;
using std::chrono::milliseconds;

// Fast pauses, so that retries and polls happen within a test.
const listener::Timings quick{milliseconds(10), milliseconds(1), milliseconds(2'000),
                              milliseconds(5),  milliseconds(5), milliseconds(20)};

struct ListenerTest : ::testing::Test {
    test_support::TempHome home;
    fakes::FakeApp app{home.path() / "data"};
    fakes::FakeDesktop desktop;
    std::shared_ptr<AppState> state = AppState::create();
    std::shared_ptr<fakes::FakeWindowLayer> windows = std::make_shared<fakes::FakeWindowLayer>();
    fakes::FakeWindow& overlay = windows->add("overlay");

    void SetUp() override {
        app.managed().manage(desktop.desktop());
        app.managed().manage(state);
        app.managed().manage<platform::WindowLayer>(windows);
        tap::EVENT_TAP.tap.reset();
        tap::TAP_DEVICES = {desktop.key_taps, desktop.keyboard, {}, [] { return tap::Clock::now(); }};
    }

    // Runs the emitter on a thread of its own over `signals` until the channel closes behind them.
    void run_emitter(const std::vector<listener::SignalMessage>& signals) {
        auto [sender, receiver] = hotkey::channel::make_channel<listener::SignalMessage>();
        for (const auto& s : signals) {
            sender.send(s);
        }
        { auto gone = std::move(sender); }
        std::thread([&] { listener::emitter_loop(std::move(receiver), app, quick.emitter_wake); }).join();
    }

    // Drains the main thread until `done`, as the main loop would while another thread waits on it.
    template <typename F> void drain_until(F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end) {
            app.fake_main().drain();
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_TRUE(done());
    }
};

TEST_F(ListenerTest, AStartThatFailsIsReportedAndItsReleaseStillStops) {
    AppSettings hidden;
    hidden.overlay_hidden = true;
    ASSERT_TRUE(settings::write_settings(models::paths::settings_path(app).value(), hidden));
    auto other = AppState::create();
    const std::string failure = commands::recording::recording_start(app, *other).error().display();

    test_support::StderrCapture log;
    run_emitter({{HotkeySignal::Start, 0}, {HotkeySignal::Stop}});
    // Everything waits for the main thread in order (the overlay, the event, the start, the event, the stop task):
    // nothing of the stop has begun before the start has run.
    EXPECT_EQ(app.fake_main().pending(), 5u);
    EXPECT_EQ(state->stops->load(), 0u);
    EXPECT_TRUE(app.events().empty());
    drain_until([&] { return app.events().size() == 4 && overlay.requests.size() == 2; });
    EXPECT_EQ(overlay.requests, (std::vector<std::string>{"show at 896,20", "hide"}))
        << "shown for it at the top centre, hidden again after";
    EXPECT_EQ(app.event_names(), (std::vector<std::string>{"hotkey:start_recording", "recording:error",
                                                           "hotkey:stop_recording", "transcription:complete"}));
    EXPECT_EQ(app.events()[0].payload, json_io::Json());
    EXPECT_EQ(app.events()[1].payload, failure);
    EXPECT_EQ(app.events()[3].payload, commands::recording::to_json({"", false, true}));
    const std::string logged = log.finish();
    EXPECT_NE(logged.find("[hotkey] emitted hotkey:start_recording\n[hotkey] recording_start failed: " + failure),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("[hotkey] emitted hotkey:stop_recording\n"), std::string::npos);
    EXPECT_NE(logged.find("[hotkey] emitter: channel disconnected - exiting\n"), std::string::npos);
}

TEST_F(ListenerTest, ACancelledHoldDropsItsRecordingAndEndsLikeATooShortHold) {
    // Two seconds recorded: a Stop would transcribe them (and, without a model, fail).
    state->is_recording->store(true);
    state->samples->set(std::vector<std::int16_t>(32'000, 1'000));
    test_support::StderrCapture log;
    run_emitter({{HotkeySignal::Cancel}});
    drain_until([&] { return app.events().size() == 2; });
    EXPECT_EQ(app.event_names(), (std::vector<std::string>{"hotkey:stop_recording", "transcription:complete"}));
    EXPECT_EQ(app.events()[1].payload, commands::recording::to_json({"", false, true}));
    EXPECT_FALSE(state->is_recording->load());
    EXPECT_EQ(state->samples->get().size(), 0u);
    EXPECT_EQ(state->stops->load(), 1u) << "a start still on its way does not begin";
    EXPECT_TRUE(state->history.get().empty());
    EXPECT_FALSE(std::filesystem::exists(home.path() / "data" / "transcription_history.json"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "data" / "usage_stats.json"));
    EXPECT_NE(log.finish().find("[recording] shortcut, not a dictation: 32000 samples dropped\n"), std::string::npos);
}

TEST_F(ListenerTest, AStartWhoseTicketAStopOutdatedChangesNothing) {
    state->stops->store(1); // a stop ran after the press that took ticket 0
    run_emitter({{HotkeySignal::Start, 0}});
    app.fake_main().drain();
    EXPECT_EQ(app.event_names(), std::vector<std::string>{"hotkey:start_recording"});
    EXPECT_FALSE(state->is_recording->load());
}

TEST_F(ListenerTest, WithoutAppStateBothActionsAreSkipped) {
    fakes::FakeApp bare{home.path() / "bare"};
    test_support::StderrCapture log;
    listener::hotkey_start_on_main(bare, 0);
    listener::hotkey_stop_task(bare, 1);
    EXPECT_EQ(log.finish(), "[hotkey] recording_start skipped - AppState unavailable\n"
                            "[hotkey] recording_stop skipped - AppState unavailable\n");
    EXPECT_TRUE(bare.events().empty());
}

TEST_F(ListenerTest, EmitsOnTheMainThreadAndLogsTheOutcome) {
    listener::emit_on_main(app, "hotkey:start_recording");
    EXPECT_TRUE(app.events().empty());
    test_support::StderrCapture log;
    app.fake_main().drain();
    app.fail_emits(true);
    listener::emit_on_main(app, "hotkey:stop_recording");
    app.fake_main().drain();
    EXPECT_EQ(log.finish(), "[hotkey] emitted hotkey:start_recording\n"
                            "[hotkey] emit hotkey:stop_recording error: no window\n");
}

TEST_F(ListenerTest, AccessibilityWait) {
    struct Case {
        bool trusted_at_start;
        std::vector<std::string> events;
    };
    for (const Case& c :
         {Case{true, {}}, Case{false, {"permission:accessibility_required", "permission:accessibility_granted"}}}) {
        fakes::FakeApp fresh{home.path() / "fresh"};
        fakes::FakeDesktop probe_desktop;
        probe_desktop.permissions->input_control = c.trusted_at_start;
        fresh.managed().manage(probe_desktop.desktop());
        test_support::StderrCapture log;
        auto waited = std::async(std::launch::async, [&] { listener::wait_for_accessibility(fresh, quick); });
        if (!c.trusted_at_start) {
            // Granted once the first poll has been answered "no": the check at the start, then one poll.
            const bool polled = test_support::wait_until(
                [&] { return probe_desktop.permissions->input_control_checks >= 2; }, std::chrono::seconds(20));
            probe_desktop.permissions->input_control = true; // before the assert: the wait must end either way
            ASSERT_TRUE(polled);
        }
        waited.get();
        fresh.fake_main().drain();
        EXPECT_EQ(fresh.event_names(), c.events);
        const std::string logged = log.finish();
        if (c.trusted_at_start) {
            EXPECT_EQ(logged, "[hotkey] accessibility already granted\n");
        } else {
            EXPECT_EQ(
                logged.rfind("[hotkey] accessibility denied - polling every 2s\n[hotkey] poll → trusted=false\n", 0),
                0u)
                << logged;
            EXPECT_NE(logged.find("[hotkey] poll → trusted=true\n[hotkey] accessibility granted - settling 500ms\n"),
                      std::string::npos)
                << logged;
        }
    }
}

TEST_F(ListenerTest, AFailedInstallIsRetried) {
    desktop.key_taps->failure = platform::TapFailure::NoTap;
    test_support::StderrCapture log;
    auto installed = std::async(std::launch::async, [&] { return listener::install_until_active(app, quick); });
    drain_until([&] { return desktop.key_taps->creates == 1; });
    desktop.key_taps->failure.reset();
    drain_until([&] { return installed.wait_for(milliseconds(0)) == std::future_status::ready; });
    EXPECT_EQ(installed.get(), 2u);
    EXPECT_EQ(app.event_names(), std::vector<std::string>{"permission:accessibility_granted"});
    EXPECT_EQ(log.finish(), "[hotkey] installing event tap (attempt 1)…\n"
                            "[hotkey] CGEventTapCreate returned null (accessibility denied?)\n"
                            "[hotkey] install_tap → false\n"
                            "[hotkey] tap install failed - retry in 2s\n"
                            "[hotkey] installing event tap (attempt 2)…\n"
                            "[hotkey] CGEventTap installed on main run loop ✓\n"
                            "[hotkey] install_tap → true\n");
}

TEST_F(ListenerTest, AnAttemptThatTimedOutAndRunsLateLeavesOneTap) {
    listener::Timings impatient = quick;
    // Long enough for the drain below to answer the second attempt on a loaded machine; the first one times
    // out whatever the length, as nothing drains the main thread until the second is queued.
    impatient.install_answer = milliseconds(500);
    test_support::StderrCapture log;
    auto installed = std::async(std::launch::async, [&] { return listener::install_until_active(app, impatient); });
    // The main thread is busy until the second attempt is queued behind the first.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app.fake_main().pending() < 2 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    drain_until([&] { return installed.wait_for(milliseconds(0)) == std::future_status::ready; });
    EXPECT_EQ(installed.get(), 2u);
    EXPECT_NE(log.finish().find("[hotkey] tap install timed out - retry in 2s\n"), std::string::npos);
    EXPECT_EQ(desktop.key_taps->creates, 2);
    EXPECT_EQ(desktop.key_taps->live_taps(), 1);
    EXPECT_EQ(app.event_names(),
              (std::vector<std::string>{"permission:accessibility_granted", "permission:accessibility_granted"}));
}

TEST_F(ListenerTest, TheChannelReplacesAnEarlierSender) {
    auto first = listener::open_channel();
    auto second = listener::open_channel();
    listener::send_signal({HotkeySignal::Stop});
    EXPECT_EQ(first.receive_for(milliseconds(0)).first, hotkey::channel::Received::Disconnected);
    EXPECT_EQ(second.receive_for(milliseconds(0)).second, listener::SignalMessage{HotkeySignal::Stop});
}

} // namespace
