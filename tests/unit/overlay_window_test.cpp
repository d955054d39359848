// The overlay's native side over a fake window layer, with the settings in real files in a temporary home.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "fakes/fake_app.hpp"
#include "fakes/fake_window_layer.hpp"
#include "models/paths.hpp"
#include "overlay_window.hpp"
#include "settings.hpp"
#include "state.hpp"
#include "support/temp_home.hpp"

namespace {
using fakes::FakeWindow;
using fakes::FakeWindowLayer;
// The largest 64-bit value, used as an hour count, a clock reading and a deadline to push the
// arithmetic to its limit.
constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t latest = overlay_window::latest_deadline_ms;

class OverlayWindowTest : public ::testing::Test {
protected:
    // The functions under test are handed only the app and find the window layer and the state
    // through it, so both are registered before any test body runs.
    OverlayWindowTest() {
        app.managed().manage<platform::WindowLayer>(windows);
        app.managed().manage(state);
    }

    // Lies in the same temporary directory the fake app was given, so the tests and the commands
    // work on one file.
    std::filesystem::path settings_file() const { return home.path() / "settings.json"; }
    AppSettings stored() const { return settings::read_settings(settings_file()).value(); }
    void store(const AppSettings& s) const { ASSERT_TRUE(settings::write_settings(settings_file(), s)); }
    // Starts from default settings, so a saved position or theme from an earlier store is gone
    // afterwards.
    void store_visibility(bool hidden, std::optional<std::uint64_t> until) const {
        AppSettings s;
        s.overlay_hidden = hidden;
        s.overlay_hidden_until = until;
        store(s);
    }
    void break_settings() const { test_support::write_file(settings_file(), "{ not json"); }
    // Lets a restore that was due at once run to its end: timers fire in the order of their deadlines, and the
    // marker's step reaches the main thread behind whatever the restore posted there.
    bool settle_restores() {
        std::atomic<bool> settled{false};
        // Scheduled 20 ms ahead, later than a restore that is already due. The flag is set from
        // the main thread's queue, not from the timer, so seeing it means that the steps queued
        // earlier have run too.
        app.runtime().after(std::chrono::milliseconds(20), "settle",
                            [&] { app.main_thread().post([&] { settled = true; }); });
        return drain_until([&] { return settled.load(); });
    }
    // Runs what other threads handed to the main thread, until `done` holds or a few seconds have gone by.
    template <typename Done> bool drain_until(Done done) {
        // 500 rounds with a pause of 10 ms make about five seconds. A condition that never holds
        // thus gives false, not a test that hangs.
        for (int i = 0; i < 500; ++i) {
            // Drained before the condition is looked at, so the check sees the effect of what was
            // posted since the last round. The steps run on the calling thread, which plays the
            // main thread.
            app.fake_main().drain();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The order of these members matters, as they are built from top to bottom: the app needs the
    // directory's path, and the overlay reference needs the window layer that owns the window.
    test_support::TempHome home;
    fakes::FakeApp app{home.path()};
    std::shared_ptr<FakeWindowLayer> windows = std::make_shared<FakeWindowLayer>();
    FakeWindow& overlay = windows->add("overlay");
    std::shared_ptr<AppState> state = AppState::create();
};

// ---- the hotkey's show and re-hide ---------------------------------------------------------------------------

TEST_F(OverlayWindowTest, EachHotkeyShowIsANewRoundAndShowsTheOverlayWhateverTheSettingsSay) {
    store_visibility(true, std::nullopt);
    const std::uint64_t first = overlay_window::show_overlay_for_hotkey(app);
    const std::uint64_t second = overlay_window::show_overlay_for_hotkey(app);
    // Each show hands out the next number, and the first is at least 1. A re-hide carries the
    // number of its own show, and that is how it can tell whether a newer one has come since.
    EXPECT_EQ(second, first + 1);
    EXPECT_GE(first, 1u);
    EXPECT_TRUE(overlay.visible);
    EXPECT_EQ(stored().overlay_hidden, true) << "the settings are not touched";

    // From the emitter thread the show is handed to the main thread.
    overlay.visible = false;
    // Joined before the check, so the overlay being still hidden afterwards is no matter of
    // timing: the step waits in the queue until the drain.
    std::thread([&] { overlay_window::show_overlay_for_hotkey(app); }).join();
    EXPECT_FALSE(overlay.visible);
    app.fake_main().drain();
    EXPECT_TRUE(overlay.visible);
}

TEST_F(OverlayWindowTest, RehideAfterAStopFollowsTheSettingsUnlessANewerDictationRuns) {
    // Read once, so the deadlines in the table are an hour ahead of and 1 ms behind the same
    // moment.
    const std::uint64_t now = state::now_ms();
    struct Case {
        const char* name;
        bool hidden;
        std::optional<std::uint64_t> until;
        bool recording;
        bool newer_round;
        bool hides;
    };
    // The overlay goes only when the settings still hide it, no recording runs and no newer round
    // has begun; each of the last five rows but the first changes one of these. A deadline already
    // past counts as shown, even though the stored flag still says hidden.
    const Case cases[] = {
        {"hidden until further notice", true, std::nullopt, false, false, true},
        {"hidden until a time ahead", true, now + 3'600'000, false, false, true},
        {"hidden until a time already past", true, now - 1, false, false, false},
        {"shown", false, std::nullopt, false, false, false},
        {"hidden, but a recording runs", true, std::nullopt, true, false, false},
        {"hidden, but a newer hotkey round began", true, std::nullopt, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_visibility(c.hidden, c.until);
        const std::uint64_t round = overlay_window::show_overlay_for_hotkey(app);
        if (c.newer_round) {
            // Takes the next number, which leaves the one held in round out of date before the
            // re-hide is even asked for.
            overlay_window::show_overlay_for_hotkey(app);
        }
        state->is_recording->store(c.recording);
        // The stop task runs on the runtime, off the main thread.
        std::thread([&] { overlay_window::maybe_rehide_overlay(app, round); }).join();
        app.fake_main().drain();
        EXPECT_EQ(overlay.visible, !c.hides);
        const AppSettings after = stored();
        EXPECT_EQ(after.overlay_hidden, c.hidden) << "nothing is written";
        EXPECT_EQ(after.overlay_hidden_until, c.until);
        // The state is shared by all rows, so the flag is put back before the next one.
        state->is_recording->store(false);
    }
    EXPECT_TRUE(app.events().empty());
}

TEST_F(OverlayWindowTest, ANewerRoundThatStartsWhileTheRehideIsQueuedKeepsTheOverlay) {
    store_visibility(true, std::nullopt);
    const std::uint64_t round = overlay_window::show_overlay_for_hotkey(app);
    // The queue now holds the re-hide first and the newer show second. The newer round has its
    // number before the drain, so the re-hide must compare numbers when it runs on the main
    // thread. A comparison made only at queueing time would hide the overlay for a moment.
    std::thread([&] { overlay_window::maybe_rehide_overlay(app, round); }).join();
    std::thread([&] { overlay_window::show_overlay_for_hotkey(app); }).join();
    // Drops the request of the first show, so that the list holds just what the two queued steps
    // do.
    overlay.requests.clear();
    app.fake_main().drain();
    EXPECT_EQ(overlay.requests, std::vector<std::string>{"show"}) << "not hidden before the newer round's show";
}

TEST_F(OverlayWindowTest, TheErrorToastKeepsAHiddenOverlayShownUntilItGoes) {
    // Does what the end of a dictation does: the re-hide is asked for off the main thread and its
    // queued step is then run.
    const auto rehide_from_the_stop = [&](std::uint64_t round) {
        std::thread([&] { overlay_window::maybe_rehide_overlay(app, round); }).join();
        app.fake_main().drain();
    };
    store_visibility(true, std::nullopt);

    // The toast is told before the stop's re-hide runs.
    std::uint64_t round = overlay_window::show_overlay_for_hotkey(app);
    // With the toast up, the re-hide that follows has to leave the overlay alone. It is put off,
    // not forgotten: when the toast goes, the settings are looked at again and the overlay is
    // hidden.
    ASSERT_TRUE(overlay_window::set_overlay_toast_visible(app, true));
    rehide_from_the_stop(round);
    EXPECT_TRUE(overlay.visible);
    ASSERT_TRUE(overlay_window::set_overlay_toast_visible(app, false));
    EXPECT_FALSE(overlay.visible) << "hidden again when the toast goes";

    // The re-hide ran first: the toast brings the overlay back.
    round = overlay_window::show_overlay_for_hotkey(app);
    rehide_from_the_stop(round);
    EXPECT_FALSE(overlay.visible);
    ASSERT_TRUE(overlay_window::set_overlay_toast_visible(app, true));
    EXPECT_TRUE(overlay.visible);

    // A dictation that runs when the toast goes keeps its overlay.
    state->is_recording->store(true);
    // The settings still say hidden, but a running recording outranks them here just as it does in
    // the re-hide after a stop.
    ASSERT_TRUE(overlay_window::set_overlay_toast_visible(app, false));
    EXPECT_TRUE(overlay.visible);
    state->is_recording->store(false);

    // Shown by the settings, the overlay stays when the toast goes.
    store_visibility(false, std::nullopt);
    ASSERT_TRUE(overlay_window::set_overlay_toast_visible(app, true));
    ASSERT_TRUE(overlay_window::set_overlay_toast_visible(app, false));
    EXPECT_TRUE(overlay.visible);
    EXPECT_EQ(stored().overlay_hidden, false) << "nothing is written";
}

TEST_F(OverlayWindowTest, RehideWithUnreadableSettingsOrNoWindowDoesNothing) {
    const std::uint64_t round = overlay_window::show_overlay_for_hotkey(app);
    // Broken only after the show, so the re-hide is what meets the unreadable file. It cannot tell
    // whether the overlay should be hidden and leaves it visible.
    break_settings();
    overlay_window::maybe_rehide_overlay(app, round);
    EXPECT_TRUE(overlay.visible);
    windows->windows.clear();
    store_visibility(true, std::nullopt);
    overlay_window::maybe_rehide_overlay(app, overlay_window::show_overlay_for_hotkey(app));
    // Calls made on the main thread act directly, and with no window there is nothing to hand on,
    // so the queue stays empty.
    EXPECT_EQ(app.fake_main().pending(), 0u);
}

// ---- the five commands ----------------------------------------------------------------------------------------

struct CommandCase {
    const char* name;
    // Takes just the app, so that commands with further arguments fit the table through a small
    // lambda.
    std::function<Result<void>(const AppHandle&)> run;
    bool hidden;              // stored afterwards
    bool timed;               // a deadline about an hour ahead is stored
    OverlayPosition position; // stored afterwards
    // What the window layer is asked for, in order. An empty list means that the command must not
    // touch the window at all.
    std::vector<std::string> requests;
    std::vector<std::string> events;
};

const std::vector<CommandCase>& command_cases() {
    // The expected values assume that the overlay was stored as hidden, with its place at 300,7,
    // before the command runs. That is why saving a position still expects hidden. The reset
    // stores 0,0, which stands for no saved place, and moves the window to the top centre: 896 is
    // (1920 - 128) / 2.
    static const std::vector<CommandCase> cases = {
        {"show_overlay", overlay_window::show_overlay, false, false, {300, 7}, {"show"}, {"overlay:settings_changed"}},
        {"hide_overlay", overlay_window::hide_overlay, true, false, {300, 7}, {"hide"}, {"overlay:settings_changed"}},
        {"hide_overlay_for 1",
         [](const AppHandle& a) { return overlay_window::hide_overlay_for(a, 1); },
         true,
         true,
         {300, 7},
         {"hide"},
         {"overlay:settings_changed"}},
        {"save_overlay_position",
         [](const AppHandle& a) { return overlay_window::save_overlay_position(a, 100, 20.5); },
         true,
         false,
         {100, 20.5},
         {},
         {}},
        {"reset_overlay_position", overlay_window::reset_overlay_position, true, false, {0, 0}, {"move 896,20"}, {}},
    };
    return cases;
}

TEST_F(OverlayWindowTest, EachCommandStoresItsStateThenActsOnTheWindowAndAnnounces) {
    for (const CommandCase& c : command_cases()) {
        SCOPED_TRACE(c.name);
        AppSettings before;
        before.overlay_hidden = true; // hidden until further notice, with a saved place
        before.overlay_position = {300, 7};
        before.theme = "dark";
        store(before);
        overlay.requests.clear();
        overlay.visible = true;
        // The fake app keeps its events for the whole test, so each command is judged by those
        // added after this count.
        const auto events_before = app.events().size();
        // Taken before the command, which reads the clock itself. Its deadline must then lie
        // between this moment plus an hour and the moment of the check plus an hour, with no guess
        // about how long the command took.
        const std::uint64_t start = state::now_ms();

        ASSERT_TRUE(c.run(app)) << c.name;

        const AppSettings after = stored();
        EXPECT_EQ(after.overlay_hidden, c.hidden);
        if (c.timed) {
            ASSERT_TRUE(after.overlay_hidden_until.has_value());
            EXPECT_GE(*after.overlay_hidden_until, start + 3'600'000);
            EXPECT_LE(*after.overlay_hidden_until, state::now_ms() + 3'600'000);
        } else {
            EXPECT_EQ(after.overlay_hidden_until, std::nullopt);
        }
        EXPECT_EQ(after.overlay_position, c.position);
        // The commands rewrite the whole file, so a field they have no interest in must survive
        // the reading and writing.
        EXPECT_EQ(after.theme, "dark") << "other fields pass through";
        EXPECT_EQ(overlay.requests, c.requests);
        const auto events = app.event_names();
        EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(events_before), events.end()),
                  c.events);
    }
}

TEST_F(OverlayWindowTest, WithoutAnOverlayWindowEachCommandStillStoresAndAnnounces) {
    windows->windows.clear();
    for (const CommandCase& c : command_cases()) {
        SCOPED_TRACE(c.name);
        AppSettings before;
        before.overlay_hidden = true;
        before.overlay_position = {300, 7};
        store(before);
        // Only the window step falls away; the stored state and the number of events are those of
        // the case with a window.
        const auto events_before = app.events().size();
        ASSERT_TRUE(c.run(app));
        EXPECT_EQ(stored().overlay_hidden, c.hidden);
        EXPECT_EQ(stored().overlay_position, c.position);
        EXPECT_EQ(app.events().size() - events_before, c.events.size());
    }
}

TEST_F(OverlayWindowTest, AnUnparsableSettingsFileFailsEachCommandBeforeTheWindowOrATask) {
    break_settings();
    // The expected message is taken from reading the same broken file, so the commands have to
    // pass the reader's error on unchanged.
    const std::string expected = settings::read_settings(settings_file()).error().display();
    for (const CommandCase& c : command_cases()) {
        SCOPED_TRACE(c.name);
        overlay.visible = true;
        const auto result = c.run(app);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display(), expected);
        EXPECT_EQ(test_support::read_file(settings_file()), "{ not json") << "nothing is written";
    }
    EXPECT_TRUE(overlay.requests.empty());
    EXPECT_TRUE(app.events().empty());
    // The drain returns how many steps it ran. Zero shows that a failed command left nothing
    // behind that could move the window later.
    EXPECT_EQ(app.fake_main().drain(), 0u) << "no window step was queued";
    EXPECT_TRUE(overlay.visible);
}

TEST_F(OverlayWindowTest, WithoutAHomeEachCommandAnswersThePathError) {
    // With no directory to look in, each command fails before it reaches a file or the window, and
    // all give the same message.
    app.forget_home();
    for (const CommandCase& c : command_cases()) {
        const auto result = c.run(app);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().display(), "Settings error: app data dir: unknown path") << c.name;
    }
    EXPECT_TRUE(overlay.requests.empty());
}

TEST_F(OverlayWindowTest, ThePositionIsStoredAsGivenWhateverTheWindowsWidth) {
    // The view reports the place of the overlay at its defined width; a resized window changes nothing here.
    overlay.visible = true;
    overlay.resize(56, 32);
    // Negative, fractional and very large values come back exactly as given: the place is checked
    // against the monitors when it is used, not when it is saved.
    for (const OverlayPosition at : {OverlayPosition{100, 20.5}, OverlayPosition{-3.25, 1e12}, OverlayPosition{0, 0}}) {
        ASSERT_TRUE(overlay_window::save_overlay_position(app, at.x, at.y));
        EXPECT_EQ(stored().overlay_position, at);
    }
    EXPECT_TRUE(overlay.requests.empty());
}

// ---- timed hides and their restore -------------------------------------------------------------------------------

TEST_F(OverlayWindowTest, HidingForZeroHoursRestoresAtOnceWithoutASecondEvent) {
    overlay.visible = true;
    // Zero hours make the deadline the present moment, so the restore is due as soon as its task
    // runs. The hide itself is done when the call returns, so the overlay turning visible again
    // below can only be the restore's work.
    ASSERT_TRUE(overlay_window::hide_overlay_for(app, 0));
    ASSERT_TRUE(drain_until([&] { return overlay.visible; }));
    EXPECT_EQ(overlay.requests, (std::vector<std::string>{"hide", "show at 896,20"}));
    EXPECT_FALSE(stored().overlay_hidden);
    EXPECT_EQ(stored().overlay_hidden_until, std::nullopt);
    // The one event belongs to the hide; the restore changes the settings without announcing it.
    EXPECT_EQ(app.event_names(), std::vector<std::string>{"overlay:settings_changed"});
}

// The deadline stops where the page's dates end, below the largest whole number it reads back exactly.
TEST_F(OverlayWindowTest, AHugeNumberOfHoursSaturatesAndStaysHidden) {
    overlay.visible = true;
    ASSERT_TRUE(overlay_window::hide_overlay_for(app, never));
    EXPECT_EQ(stored().overlay_hidden_until, latest);
    EXPECT_LT(latest, std::uint64_t{1} << 53);
    // A deadline that had wrapped round to a small number would be due at once. Waiting out such a
    // restore shows that the huge value was capped and did not overflow.
    ASSERT_TRUE(settle_restores());
    EXPECT_FALSE(overlay.visible);
    EXPECT_EQ(stored().overlay_hidden_until, latest);
}

TEST_F(OverlayWindowTest, DeadlinesSaturateAndEachRestoreSleepIsCapped) {
    struct Case {
        std::uint64_t now;
        std::uint64_t hours;
        std::uint64_t deadline;
    };
    // Two hours from 1000 are 1000 + 2 * 3,600,000 = 7,201,000. The hour count never / 3,600,000 +
    // 1 is the first whose product in milliseconds no longer fits 64 bits, so the multiplication
    // needs a guard as well as the sum. The cap also holds when the clock alone is already past
    // it.
    const Case deadlines[] = {
        {1000, 0, 1000},         {1000, 2, 7'201'000},
        {latest - 5, 1, latest}, {5, never / 3'600'000 + 1, latest}, // the product alone overflows
        {never, 0, latest},      {latest, 0, latest},
    };
    for (const Case& c : deadlines) {
        EXPECT_EQ(overlay_window::hidden_deadline(c.now, c.hours), c.deadline) << c.now << " + " << c.hours << " h";
    }
    struct Sleep {
        std::uint64_t deadline;
        std::uint64_t now;
        std::int64_t ms;
    };
    // A deadline behind the clock gives zero; a plain unsigned subtraction would give an enormous
    // wait. An hour ahead is slept in pieces of at most 60,000 ms, after which the task has to
    // look again.
    const Sleep sleeps[] = {
        {1000, 1000, 0}, {1000, 5000, 0}, {6000, 1000, 5000}, {1000 + 3'600'000, 1000, 60'000}, {never, 0, 60'000},
    };
    for (const Sleep& c : sleeps) {
        EXPECT_EQ(overlay_window::restore_sleep(c.deadline, c.now).count(), c.ms) << c.deadline << " at " << c.now;
    }
}

TEST_F(OverlayWindowTest, ARestoreDueAtStartStoresShownAndShowsWithoutAnEvent) {
    // Ten milliseconds in the past: a timed hide that ran out while the app was not there to end
    // it.
    store_visibility(true, state::now_ms() - 10);
    overlay_window::restore_overlay_if_due(app);
    EXPECT_TRUE(overlay.visible);
    EXPECT_FALSE(stored().overlay_hidden);
    EXPECT_EQ(stored().overlay_hidden_until, std::nullopt);
    EXPECT_TRUE(app.events().empty());
}

TEST_F(OverlayWindowTest, ARestoreLeavesEverythingElseAlone) {
    const std::uint64_t ahead = state::now_ms() + 3'600'000;
    struct Case {
        const char* name;
        bool hidden;
        std::optional<std::uint64_t> until;
    };
    const Case cases[] = {
        {"shown", false, std::nullopt},
        {"hidden until further notice", true, std::nullopt},
        {"hidden until a time ahead", true, ahead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_visibility(c.hidden, c.until);
        // The file is compared as text, so even rewriting the same settings in another layout
        // would be noticed.
        const std::string text = test_support::read_file(settings_file());
        overlay_window::restore_overlay_if_due(app);
        EXPECT_FALSE(overlay.visible);
        EXPECT_EQ(test_support::read_file(settings_file()), text);
    }
    // A file that cannot be parsed gives no reason to show anything, so the overlay stays as it
    // is.
    break_settings();
    overlay_window::restore_overlay_if_due(app);
    EXPECT_FALSE(overlay.visible);
    EXPECT_TRUE(overlay.requests.empty());
}

TEST_F(OverlayWindowTest, AHideThatLandsWhileARestoreWakesStaysInForce) {
    overlay.visible = true;
    ASSERT_TRUE(overlay_window::hide_overlay_for(app, 0));
    // The restore task has stored the shown state; its show waits for the main thread.
    for (int i = 0; i < 500 && stored().overlay_hidden; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(stored().overlay_hidden);
    // The queued show now runs against settings that say hidden again. It must read them once more
    // when its turn comes; relying on what the restore stored earlier would undo this hide.
    ASSERT_TRUE(overlay_window::hide_overlay(app));
    app.fake_main().drain();
    EXPECT_FALSE(overlay.visible);
    EXPECT_TRUE(stored().overlay_hidden);
    EXPECT_EQ(stored().overlay_hidden_until, std::nullopt);
}

TEST_F(OverlayWindowTest, AShowBeforeTheRestoreWakesLeavesTheTaskNothingToDo) {
    ASSERT_TRUE(overlay_window::hide_overlay_for(app, 0));
    // Clears the deadline the sleeping task was started for. The hide after it has none, so a task
    // that wakes now finds nothing due, and the later hide holds whichever of them ran first.
    ASSERT_TRUE(overlay_window::show_overlay(app));
    ASSERT_TRUE(overlay_window::hide_overlay(app));
    ASSERT_TRUE(settle_restores());
    EXPECT_FALSE(overlay.visible);
    EXPECT_TRUE(stored().overlay_hidden);
}

// ---- placement ----------------------------------------------------------------------------------------------------

TEST_F(OverlayWindowTest, TopCentreIsTwentyLogicalPixelsDownAndCentredForTheWindowsWidth) {
    struct Case {
        platform::Monitor monitor;
        std::uint32_t width;
        platform::Point at;
    };
    // The window's width is in physical pixels, while the 20 pixels from the top grow with the
    // scale. At scale 2 a window 256 wide on a 2880 wide monitor lands at (2880 - 256) / 2 = 1312
    // and 2 * 20 = 40. The monitor's own origin is added: 1280 + 896 = 2176. A monitor narrower
    // than the window gives its left edge, not a negative offset, and a scale that is not a number
    // puts the window at the very top.
    const Case cases[] = {
        {{{0, 0, 1920, 1080}, 1}, 128, {896, 20}},
        {{{0, 0, 1920, 1080}, 1}, 56, {932, 20}},  // the mini look
        {{{0, 0, 1920, 1080}, 1}, 236, {842, 20}}, // with the toast
        {{{0, 0, 2880, 1800}, 2}, 256, {1312, 40}},
        {{{0, 0, 2880, 1800}, 2}, 112, {1384, 40}},
        {{{0, 0, 1366, 768}, 1.5}, 192, {587, 30}},
        {{{0, 0, 100, 100}, 1}, 128, {0, 20}}, // narrower than the overlay
        {{{0, 0, 129, 100}, 1}, 128, {0, 20}}, // the remainder is dropped
        {{{0, 0, 1000, 100}, std::nan("")}, 0, {500, 0}},
        // The primary monitor right of another, below one, and left of the screen's origin.
        {{{1280, 0, 1920, 1080}, 1}, 128, {2176, 20}},
        {{{0, 800, 2880, 1800}, 2}, 256, {1312, 840}},
        {{{-1920, -200, 1920, 1080}, 1}, 128, {-1024, -180}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(overlay_window::top_center(c.monitor, c.width), c.at)
            << c.monitor.area.x << "," << c.monitor.area.y << " " << c.monitor.area.width << " at " << c.monitor.scale
            << " for " << c.width;
    }
    // The result is 2560 + (2880 - 112) / 2 = 3944. The second call finds no monitor and asks for
    // nothing, which is why one request is expected in the end.
    windows->monitor = platform::Monitor{{2560, 0, 2880, 1800}, 2};
    overlay.resize(112, 64);
    overlay_window::position_overlay_top_center(app, overlay);
    windows->monitor.reset();
    overlay_window::position_overlay_top_center(app, overlay);
    EXPECT_EQ(overlay.requests, std::vector<std::string>{"move 3944,40"});
}

TEST_F(OverlayWindowTest, ASavedPlaceOnNoMonitorFallsBackToTopCentre) {
    // Two monitors side by side, the primary one on the right.
    windows->monitor = platform::Monitor{{1280, 0, 1920, 1080}, 1};
    // The left monitor ends at 1280 across and 800 down, the primary one reaches to 3200 across.
    // The area below 800 on the left belongs to no monitor.
    windows->layout = {{{0, 0, 1280, 800}, 1}, *windows->monitor};
    struct Case {
        const char* what;
        OverlayPosition saved;
        const char* move;
    };
    // The centre decides, not the corner: a window 128 wide saved at -64 has its centre at 0, the
    // first pixel column of the left monitor, and at -65 it is off. The place 0,0 means none
    // saved. A coordinate that is not a number is taken as 0, which here is still on a monitor.
    const Case cases[] = {
        {"none saved", {0, 0}, "move 2176,20"},
        {"on the primary monitor", {3000, 900}, "move 3000,900"},
        {"on the other one", {100, 700}, "move 100,700"},
        {"its centre just on a monitor", {-64, -20}, "move -64,-20"},
        {"its centre just off", {-65, -20}, "move 2176,20"},
        {"below the shorter monitor", {100, 900}, "move 2176,20"},
        {"beyond the right edge", {3200, 10}, "move 2176,20"},
        {"not a number", {std::nan(""), 100}, "move 0,100"},
    };
    for (const Case& c : cases) {
        overlay.requests.clear();
        overlay_window::place_overlay(app, overlay, c.saved);
        EXPECT_EQ(overlay.requests, std::vector<std::string>{c.move}) << c.what;
    }
    // A narrower window keeps the centre the saved place stands for.
    overlay.resize(56, 32);
    for (const auto& [saved, move] :
         {std::pair{OverlayPosition{3000, 900}, "move 3036,900"}, std::pair{OverlayPosition{0, 0}, "move 2212,20"}}) {
        overlay.requests.clear();
        overlay_window::place_overlay(app, overlay, saved);
        EXPECT_EQ(overlay.requests, std::vector<std::string>{move}) << move;
    }
    // Without a monitor to go by, a saved place is not used and top centre has nowhere to go.
    windows->monitor.reset();
    windows->layout.clear();
    overlay.requests.clear();
    overlay_window::place_overlay(app, overlay, {100, 100});
    EXPECT_TRUE(overlay.requests.empty());
}

TEST_F(OverlayWindowTest, EveryShowOfAHiddenOverlayPlacesItAtItsSavedPlaceOrTopCentreAtItsWidthNow) {
    struct Way {
        const char* name;
        std::function<void(const AppHandle&)> show;
    };
    // Four routes that can make a hidden overlay visible. They must all go through the same
    // placement, or the overlay would turn up somewhere else depending on what showed it.
    const Way ways[] = {
        {"the page's show", [](const AppHandle& a) { ASSERT_TRUE(overlay_window::show_overlay(a)); }},
        {"the hotkey's show", [](const AppHandle& a) { overlay_window::show_overlay_for_hotkey(a); }},
        {"the toast's show",
         [](const AppHandle& a) { ASSERT_TRUE(overlay_window::set_overlay_toast_visible(a, true)); }},
        {"the timed restore",
         [](const AppHandle& a) {
             AppSettings s = settings::read_settings(*a.app_data_dir() / "settings.json").value();
             // Each round stores an overlay hidden without a deadline, which a restore would leave
             // alone. A deadline of 1 ms is long past and makes it due.
             s.overlay_hidden_until = 1;
             ASSERT_TRUE(settings::write_settings(*a.app_data_dir() / "settings.json", s));
             overlay_window::restore_overlay_if_due(a);
         }},
    };
    struct Place {
        OverlayPosition saved;
        std::uint32_t width;
        const char* request;
    };
    // At 56 wide the saved 300 becomes 336, which keeps the centre. The place at 5000 lies outside
    // the monitor, so the overlay goes to the top centre for its width, 932.
    const Place places[] = {
        {{0, 0}, 128, "show at 896,20"}, {{0, 0}, 56, "show at 932,20"},    {{300, 7}, 128, "show at 300,7"},
        {{300, 7}, 56, "show at 336,7"}, {{5000, 7}, 56, "show at 932,20"}, // off every monitor now
    };
    for (const Way& way : ways) {
        for (const Place& place : places) {
            SCOPED_TRACE(fmt::format("{} saved at {},{} {} wide", way.name, place.saved.x, place.saved.y, place.width));
            AppSettings s;
            s.overlay_hidden = true;
            s.overlay_position = place.saved;
            store(s);
            overlay.visible = false;
            overlay.resize(place.width, 32);
            overlay.requests.clear();
            way.show(app);
            // Runs whatever a route left for the main thread; a route that acted directly has
            // nothing waiting.
            app.fake_main().drain();
            EXPECT_EQ(overlay.requests, std::vector<std::string>{place.request});
            EXPECT_TRUE(overlay.visible);
            // Shown already, it stays where it is.
            overlay.requests.clear();
            way.show(app);
            app.fake_main().drain();
            // A route may ask for a plain show again, but not for one with a place, which would
            // pull the overlay away from where it is. The message reads the first request only
            // when the check fails, and then the list is not empty.
            EXPECT_TRUE(overlay.requests.empty() || overlay.requests == std::vector<std::string>{"show"})
                << overlay.requests.front();
            // Takes the toast back after the route that raised it, so that the next round does not
            // begin with an overlay held visible.
            ASSERT_TRUE(overlay_window::set_overlay_toast_visible(app, false));
        }
    }
}

TEST_F(OverlayWindowTest, AResetCentresTheOverlayAtItsWidthNowAndShowsIt) {
    // A hidden overlay is shown straight at its new place, while a visible one is only moved. The
    // width at the time of the reset counts: (1920 - 236) / 2 = 842 with the toast open, 932 at 56
    // wide.
    for (const auto& [width, visible, request] :
         {std::tuple{56u, false, "show at 932,20"}, std::tuple{56u, true, "move 932,20"},
          std::tuple{236u, true, "move 842,20"}}) {
        overlay.resize(width, 32);
        overlay.visible = visible;
        overlay.requests.clear();
        ASSERT_TRUE(overlay_window::reset_overlay_position(app));
        EXPECT_EQ(overlay.requests, std::vector<std::string>{request});
    }
}

TEST_F(OverlayWindowTest, TheDrawnShapeReachesTheWindowAndTheWorkAreaIsThatOfTheOverlaysMonitor) {
    const std::vector<platform::DrawnRect> rects = {{6, 12, 44, 8, 100}, {8, 38, 220, 120, 12}};
    ASSERT_TRUE(overlay_window::set_overlay_shape(app, rects));
    EXPECT_EQ(overlay.shape, rects);
    // From another thread the shape waits for the main thread, like the shows and hides. An empty
    // list is a valid shape and replaces the earlier one.
    std::thread([&] { ASSERT_TRUE(overlay_window::set_overlay_shape(app, {})); }).join();
    app.fake_main().drain();
    EXPECT_TRUE(overlay.shape.empty());

    // Two monitors, the primary one on the right with a panel along its top.
    platform::Monitor left{{0, 0, 1280, 800}, 1, {0, 0, 1280, 760}};
    platform::Monitor primary{{1280, 0, 1920, 1080}, 1, {1280, 30, 1920, 1050}};
    windows->monitor = primary;
    windows->layout = {left, primary};
    overlay.visible = true;
    overlay.set_position({100, 100});
    EXPECT_EQ(overlay_window::overlay_work_area(app).value(), left.work_area);
    overlay.set_position({2000, 20});
    EXPECT_EQ(overlay_window::overlay_work_area(app).value(), primary.work_area);
    overlay.visible = false; // no frame while hidden: the primary monitor's
    overlay.set_position({100, 100});
    EXPECT_EQ(overlay_window::overlay_work_area(app).value(), primary.work_area);
    // With neither a primary monitor nor any other there is no area to fall back on, and the
    // caller gets an error instead of an empty rectangle.
    windows->monitor.reset();
    windows->layout.clear();
    EXPECT_FALSE(overlay_window::overlay_work_area(app));
}

TEST_F(OverlayWindowTest, AShapeReadsOnlyFiniteNonNegativeSizes) {
    const auto read = [](std::string_view text) {
        // The empty tag argument carries no data; its type picks the reader for a drawn rectangle.
        return platform::from_json(json_io::parse(text).value(), std::type_identity<platform::DrawnRect>{});
    };
    EXPECT_EQ(read(R"({"x":-2.5,"y":1,"width":44,"height":8,"radius":100})").value(),
              (platform::DrawnRect{-2.5, 1, 44, 8, 100}));
    // A position may be negative, a size or radius may not. The value 1e300 is a valid number in
    // JSON and is still refused, as are a missing member and an array in place of the object.
    for (const char* bad :
         {R"({"x":0,"y":0,"width":-1,"height":8,"radius":4})", R"({"x":0,"y":0,"width":4,"height":8,"radius":-4})",
          R"({"x":1e300,"y":0,"width":4,"height":8,"radius":4})", R"({"x":0,"y":0,"width":4,"height":8})",
          R"([0,0,4,8,4])"}) {
        EXPECT_FALSE(read(bad)) << bad;
    }
}

TEST_F(OverlayWindowTest, ConfiguringTheOverlayMakesItFloat) {
    overlay_window::configure_overlay_window(overlay);
    EXPECT_EQ(overlay.requests, std::vector<std::string>{"float"});
}

// ---- menu -----------------------------------------------------------------------------------------------------------

TEST_F(OverlayWindowTest, TheMenuHoldsItsEightEntriesInOrder) {
    auto menu = overlay_window::create_overlay_menu(app);
    ASSERT_TRUE(menu);
    // The cast is to a reference, so a menu of another kind throws and fails the test here. A pair
    // of empty strings in the list below stands for a separator, and separators count among the
    // eight entries.
    const auto& entries = dynamic_cast<FakeWindowLayer::FakeMenu&>(**menu).entries;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"overlay/settings", "Overlay settings"},
        {"overlay/microphone", "Microphone settings"},
        {"overlay/permissions", "Permissions"},
        {"", ""},
        {"overlay/reset", "Reset overlay position"},
        {"overlay/hide", "Hide for 1 hour"},
        {"", ""},
        {"overlay/quit", "Quit app"},
    };
    EXPECT_EQ(entries, expected);
    windows->menu_error = "no menus here";
    EXPECT_EQ(overlay_window::create_overlay_menu(app).error(), "no menus here");
}

TEST_F(OverlayWindowTest, ThePopUpNeedsTheMenuAndTheWindowAndPassesTheMenuLayersError) {
    // The menu is looked for before the window is used. Both exist further down, and there the
    // error comes from the layer itself and is passed on word for word.
    EXPECT_EQ(overlay_window::popup_overlay_menu(app).error().display(), "overlay menu not initialized");
    auto menu = std::make_shared<overlay_window::OverlayMenu>(overlay_window::OverlayMenu{*windows->create_menu({})});
    app.managed().manage(menu);
    ASSERT_TRUE(overlay_window::popup_overlay_menu(app));
    ASSERT_EQ(windows->popups.size(), 1u);
    EXPECT_EQ(windows->popups[0].first, menu->menu.get());
    EXPECT_EQ(windows->popups[0].second, &overlay);
    windows->popup_error = "grab failed";
    EXPECT_EQ(overlay_window::popup_overlay_menu(app).error().display(), "grab failed");
    windows->windows.clear();
    EXPECT_EQ(overlay_window::popup_overlay_menu(app).error().display(), "overlay window missing");
}

TEST_F(OverlayWindowTest, ARightClickOnTheOverlayPopsTheMenuFromTheLoop) {
    overlay_window::install_overlay_context_menu(app);
    ASSERT_TRUE(overlay.right_click);
    app.managed().manage(
        std::make_shared<overlay_window::OverlayMenu>(overlay_window::OverlayMenu{*windows->create_menu({})}));
    // The click only queues the pop-up. It appears when the loop runs the step, after the click's
    // handler has returned.
    overlay.right_click();
    EXPECT_TRUE(windows->popups.empty()) << "not from inside the click's handling";
    app.fake_main().drain();
    EXPECT_EQ(windows->popups.size(), 1u);
}

TEST_F(OverlayWindowTest, MenuItemsDoWhatTheySay) {
    FakeWindow& main = windows->add("main");
    struct Case {
        const char* id;
        std::vector<std::string> main_requests;
        std::vector<std::string> overlay_requests;
        std::vector<fakes::EmittedEvent> events;
        std::vector<int> exits;
    };
    const auto tab = [](const char* name) {
        return fakes::EmittedEvent{"app:open_settings", json_io::Json{{"tab", name}}};
    };
    // Ids must match in full: another case, a trailing space, an empty id or another prefix does
    // nothing at all. The rows share one overlay window, so their order counts: it is still hidden
    // at the reset, which therefore shows it, and the hide follows.
    const Case cases[] = {
        {"overlay/settings", {"show", "focus"}, {}, {tab("overlay")}, {}},
        {"overlay/microphone", {"show", "focus"}, {}, {tab("microphone")}, {}},
        {"overlay/permissions", {"show", "focus"}, {}, {tab("permissions")}, {}},
        {"overlay/reset", {}, {"show at 896,20"}, {}, {}},
        {"overlay/hide", {}, {"hide"}, {{"overlay:settings_changed", nullptr}}, {}},
        {"overlay/quit", {}, {}, {}, {0}},
        {"overlay/Quit", {}, {}, {}, {}},
        {"overlay/settings ", {}, {}, {}, {}},
        {"", {}, {}, {}, {}},
        {"main/quit", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A new app for each row, so events and exit requests start empty. The home directory and
        // the windows stay the same, which lets the stored result be read after the loop.
        fakes::FakeApp fresh(home.path());
        fresh.managed().manage<platform::WindowLayer>(windows);
        main.requests.clear();
        overlay.requests.clear();
        overlay_window::handle_overlay_menu_event(fresh, c.id);
        EXPECT_EQ(main.requests, c.main_requests);
        EXPECT_EQ(overlay.requests, c.overlay_requests);
        const auto events = fresh.events();
        ASSERT_EQ(events.size(), c.events.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].name, c.events[i].name);
            EXPECT_EQ(events[i].payload, c.events[i].payload);
        }
        EXPECT_EQ(fresh.exit_requests(), c.exits);
    }
    const AppSettings after = stored();
    EXPECT_TRUE(after.overlay_hidden);
    ASSERT_TRUE(after.overlay_hidden_until.has_value());
    // Allows 100 seconds under the full hour for the time that has passed since the hide. The rows
    // after it must not have changed the settings.
    EXPECT_GT(*after.overlay_hidden_until, state::now_ms() + 3'500'000);
}

TEST_F(OverlayWindowTest, OpeningASettingsTabWithoutTheMainWindowStillAnnounces) {
    overlay_window::open_settings_tab(app, "microphone");
    // There is no main window to show or focus, yet the event must go out with the tab's name.
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].payload, (json_io::Json{{"tab", "microphone"}}));
}

// ---- hover
// -----------------------------------------------------------------------------------------------------------

TEST_F(OverlayWindowTest, ThePointerCountsAsInsideOnEveryPixelOfTheWindowEdgesIncluded) {
    // The right and bottom edges are one past the last pixel: 100 + 128 = 228, so 227 is inside
    // and 228 is not.
    const platform::Frame frame{100, 20, 128, 40}; // pixels 100..227 by 20..59
    struct Case {
        platform::Point pointer;
        bool inside;
    };
    const Case cases[] = {
        {{100, 20}, true},  {{227, 59}, true},  {{227, 20}, true},  {{164, 40}, true}, {{99, 40}, false},
        {{228, 40}, false}, {{164, 19}, false}, {{164, 60}, false}, {{-5, -5}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(overlay_window::pointer_inside({c.pointer, frame}), c.inside) << c.pointer.x << "," << c.pointer.y;
    }
    EXPECT_FALSE(overlay_window::pointer_inside({{-20, -3}, {-20, -3, 10, 0}})) << "a window without height";
    // The right edge, 2147483547 + 100, is 2147483647, the largest signed 32-bit number. The pixel
    // just before it is still inside.
    EXPECT_TRUE(overlay_window::pointer_inside({{2147483646, 0}, {2147483547, 0, 100, 1}}));
    EXPECT_FALSE(overlay_window::pointer_inside({{2147483647, 0}, {2147483547, 0, 100, 1}})) << "no overflow";
}

TEST_F(OverlayWindowTest, HoverEventsFollowTheWindowsCrossingsOnlyTheChangesAndAHiddenOverlayCountsAsLeft) {
    overlay.visible = true;
    overlay.resize(128, 40);
    overlay_window::install_overlay_hover_monitor(app);
    ASSERT_TRUE(overlay.crossing);
    EXPECT_EQ(overlay.requests.back(), "watch pointer crossings");

    // Nothing polls: a pointer that moved in without a crossing from the window is not looked at.
    overlay.pointer_at = platform::Point{10, 10};
    // Moving the pointer in the fake runs no callback, so the queue stays empty until the window
    // itself reports a crossing.
    EXPECT_EQ(app.fake_main().drain(), 0u);
    EXPECT_TRUE(app.events().empty());

    const auto crossing = [&](std::optional<platform::Point> pointer, bool visible) {
        overlay.pointer_at = pointer;
        overlay.visible = visible;
        // The callback itself only queues a check. Pointer and visibility are set before it,
        // because the check reads the state of the moment it runs.
        overlay.crossing();
        EXPECT_EQ(app.fake_main().drain(), 1u) << "one check per crossing, run from the loop";
    };
    // Only a change of state sends an event: outside sends none as the start counts as outside,
    // 10,10 enters, 127,39 is still inside, and 128,39 leaves a window 128 wide. Growing it to 200
    // takes the resting pointer in again, and hiding it sends the pointer out once, not twice.
    crossing(platform::Point{500, 500}, true);
    crossing(platform::Point{10, 10}, true);
    crossing(platform::Point{127, 39}, true); // the far corner
    crossing(platform::Point{128, 39}, true);
    overlay.resize(200, 40); // grown under the resting pointer
    crossing(platform::Point{128, 39}, true);
    crossing(platform::Point{10, 10}, false); // hidden under the pointer
    crossing(platform::Point{10, 10}, false);
    crossing(std::nullopt, true); // the pointer on another screen
    crossing(platform::Point{10, 10}, true);
    // Copied before the windows are removed, because the original belongs to the window.
    const auto watcher = overlay.crossing;
    windows->windows.clear(); // a missing overlay counts as left
    watcher();
    app.fake_main().drain();
    EXPECT_EQ(app.event_names(), (std::vector<std::string>{"overlay:hover", "overlay:unhover", "overlay:hover",
                                                           "overlay:unhover", "overlay:hover", "overlay:unhover"}));
}

TEST_F(OverlayWindowTest, AFailedHoverEmitKeepsTheNewState) {
    std::atomic<bool> hovered{false};
    overlay.visible = true;
    overlay.pointer_at = platform::Point{5, 5};
    // The fake records an event even when sending it fails, so the count below is the number of
    // attempts. The flag changes in spite of the failure, and the second check therefore sees no
    // change and sends nothing.
    app.fail_emits(true);
    overlay_window::check_hover(app, hovered);
    EXPECT_TRUE(hovered.load());
    overlay_window::check_hover(app, hovered);
    EXPECT_EQ(app.events().size(), 1u) << "no retry of the same change";
}

} // namespace
