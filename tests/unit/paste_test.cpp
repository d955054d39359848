#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/recording.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/fake_desktop.hpp"
#include "paste.hpp"
#include "support/temp_home.hpp"

namespace {

using Events = std::vector<std::string>;

struct SendCmdVTest : ::testing::Test {
    fakes::FakeKeyboard keyboard;
    fakes::FakeLauncher launcher;

    Result<void> send(std::string* log = nullptr) {
        testing::internal::CaptureStderr();
        auto result = paste::send_cmd_v(keyboard, launcher);
        const std::string captured = testing::internal::GetCapturedStderr();
        if (log) {
            *log = captured;
        }
        return result;
    }
};

TEST_F(SendCmdVTest, ModifiersAlreadyUpTakeOneReadThenCtrlV) {
    std::string log;
    ASSERT_TRUE(send(&log));
    EXPECT_EQ(keyboard.reads, 1);
    EXPECT_EQ(keyboard.events, (Events{"release modifiers", "ctrl+v down", "ctrl+v up"}));
    EXPECT_EQ(log, "[paste] XTest Ctrl+V posted\n");
    EXPECT_TRUE(launcher.calls.empty());
}

TEST_F(SendCmdVTest, WaitsWhileTheHotkeyIsHeldThenReleasesWhateverElseIsHeld) {
    keyboard.flag_script = {platform::option_flag | platform::command_flag, platform::command_flag};
    keyboard.held_flags = 0x20000; // Shift alone does not hold the paste back, but must not join the keystroke
    ASSERT_TRUE(send());
    EXPECT_EQ(keyboard.reads, 3);
    EXPECT_EQ(keyboard.events, (Events{"release modifiers", "ctrl+v down", "ctrl+v up"}));
}

TEST_F(SendCmdVTest, AltHeldPastOneSecondIsReleasedBeforeTheKeystroke) {
    keyboard.held_flags = platform::option_flag;
    std::string log;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(send(&log));
    // Polled until the deadline, pausing between reads; a loaded machine only makes the pauses longer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, paste::modifier_wait);
    EXPECT_GE(keyboard.reads, 2);
    EXPECT_LE(keyboard.reads, paste::modifier_wait / paste::modifier_poll + 1);
    EXPECT_EQ(keyboard.events, (Events{"release modifiers", "ctrl+v down", "ctrl+v up"}));
    EXPECT_EQ(log, "[paste] hotkey modifier wait timed out (flags=0x00080000)\n[paste] XTest Ctrl+V posted\n");
}

TEST_F(SendCmdVTest, AFailedKeyDownFallsBackToXdotoolAndReportsItsExit) {
    keyboard.down_error = "cannot open display \":9\"";
    launcher.status = {platform::ExitStatus::Kind::Exited, 1};
    std::string log;
    auto result = send(&log);
    EXPECT_EQ(keyboard.events, (Events{"release modifiers", "down failed", "ctrl+v up"})); // the key-up is still sent
    ASSERT_EQ(launcher.calls.size(), 1u);
    EXPECT_EQ(launcher.calls[0].argv, (std::vector<std::string>{"xdotool", "key", "--clearmodifiers", "ctrl+v"}));
    EXPECT_EQ(launcher.calls[0].timeout, std::chrono::milliseconds(5000));
    EXPECT_EQ(log, "[paste] XTest failed (Paste error: cannot open display \":9\"), trying xdotool\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Paste error: xdotool exit: exit status: 1");
}

TEST_F(SendCmdVTest, FallbackOutcomes) {
    keyboard.down_error = "no XTEST";
    struct Case {
        platform::ExitStatus status;
        bool missing;
        std::optional<std::string> error;
    };
    using Kind = platform::ExitStatus::Kind;
    const std::vector<Case> cases = {
        {{Kind::Exited, 0}, false, std::nullopt},
        {{Kind::Exited, 0}, true, "Paste error: xdotool: No such file or directory (os error 2)"},
        {{Kind::Signaled, 11}, false, "Paste error: xdotool exit: signal: 11"},
        {{Kind::TimedOut, 5000}, false, "Paste error: xdotool exit: still running after 5000 ms, killed"},
    };
    for (const auto& c : cases) {
        launcher = {};
        launcher.status = c.status;
        if (c.missing) {
            launcher.missing = {"xdotool"};
        }
        auto result = send();
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().display(), *c.error);
        } else {
            EXPECT_TRUE(result);
        }
    }
}

TEST_F(SendCmdVTest, AFailedKeyUpAloneNeverPastesASecondTime) {
    keyboard.up_error = "XTestFakeKeyEvent failed";
    std::string log;
    EXPECT_TRUE(send(&log));
    EXPECT_TRUE(launcher.calls.empty());
    EXPECT_EQ(log, "[paste] XTest key-up failed (Paste error: XTestFakeKeyEvent failed); the paste itself went out\n");
}

TEST(WriteClipboardTest, FailuresNameTheirStep) {
    fakes::FakeClipboard clipboard;
    ASSERT_TRUE(paste::write_clipboard(clipboard, "first"));
    ASSERT_TRUE(paste::write_clipboard(clipboard, "second ✓"));
    EXPECT_EQ(clipboard.contents, "second ✓");
    EXPECT_EQ(clipboard.opens, 2); // a new handle per paste

    clipboard.write_error = "could not take ownership";
    EXPECT_EQ(paste::write_clipboard(clipboard, "x").error().display(),
              "Paste error: clipboard write: could not take ownership");
    clipboard.open_error = "no display is open";
    EXPECT_EQ(paste::write_clipboard(clipboard, "x").error().display(),
              "Paste error: clipboard init: no display is open");
}

struct PasteOnMainThreadTest : ::testing::Test {
    test_support::TempHome home;
    fakes::FakeApp app{home.path()};
    fakes::FakeDesktop desktop;

    void SetUp() override { app.managed().manage(desktop.desktop()); }

    // Runs the paste on a worker while this thread serves as the main thread until the worker is done.
    Result<void> paste_from_worker(std::string text, bool drop_closure = false) {
        Result<void> result;
        std::atomic<bool> finished = false;
        std::thread worker([&] {
            result = commands::recording::paste_on_main_thread(app, text);
            finished = true;
        });
        while (!finished) {
            if (drop_closure) {
                app.fake_main().discard();
            } else {
                app.fake_main().drain();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        worker.join();
        return result;
    }
};

TEST_F(PasteOnMainThreadTest, WritesTheClipboardThenPastesOnTheMainThread) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(paste_from_worker("héllo wörld"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(desktop.clipboard->contents, "héllo wörld");
    EXPECT_EQ(desktop.keyboard->events, (Events{"release modifiers", "ctrl+v down", "ctrl+v up"}));
}

TEST_F(PasteOnMainThreadTest, AFailedClipboardWriteSendsNoKeystroke) {
    desktop.clipboard->write_error = "denied";
    auto result = paste_from_worker("text");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Paste error: clipboard write: denied");
    EXPECT_TRUE(desktop.keyboard->events.empty());
    EXPECT_TRUE(desktop.launcher->calls.empty());
}

TEST_F(PasteOnMainThreadTest, AClosureDroppedUnrunWakesTheWaiter) {
    auto result = paste_from_worker("text", true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "paste channel closed: the main thread dropped the paste without running it");
    EXPECT_FALSE(desktop.clipboard->contents);
}

TEST_F(PasteOnMainThreadTest, RefusesToWaitForItselfOnTheMainThread) {
    app.fake_main().become_main_thread();
    auto result = commands::recording::paste_on_main_thread(app, "text");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "paste_on_main_thread called on the main thread");
    EXPECT_EQ(app.fake_main().pending(), 0u);
}

} // namespace
