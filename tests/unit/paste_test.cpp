/*
 * Runs the paste path against fakes and compares the key events, clipboard contents, launched
 * commands and stderr lines it leaves behind. The first tests post a chord directly and cover the
 * modifier wait and the xdotool fallback. The next ones cover how the focused window selects a
 * chord, how text is flattened for terminals and how the clipboard is written. The last group
 * joins these steps: a worker thread asks for the paste while the test thread plays the main
 * thread that runs it. There the order matters: the window decides the text, the text goes to the
 * clipboard, and the keystroke comes last.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/recording.hpp"
#include "dictation.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/fake_process_table.hpp"
#include "paste.hpp"
#include "support/temp_home.hpp"

namespace {

using Events = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so the read counts, events and launcher calls
// start fresh in every one of them.
struct SendCmdVTest : ::testing::Test {
    fakes::FakeKeyboard keyboard;
    fakes::FakeLauncher launcher;

    // Sends the default chord, Ctrl+V, with stderr captured around that one call. The capture is
    // collected even when no log is wanted, because GoogleTest allows one stderr capture at a time
    // and an open one would break the next call.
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
    // With no modifier down, the first reading ends the wait, and no second reading follows the
    // release.
    EXPECT_EQ(keyboard.reads, 1);
    // The target may still be handling the hotkey's key-ups: the chord waits 40 ms after the released reading.
    ASSERT_TRUE(keyboard.first_key_down);
    // Measured from the last reading to the first key-down, so the pause has to lie between the
    // two and not before the reading.
    EXPECT_GE(*keyboard.first_key_down - keyboard.last_read, dictation::paste_settle_pause);
    // The release goes out even though nothing was read as held.
    EXPECT_EQ(keyboard.events, (Events{"release modifiers", "Ctrl+V down", "Ctrl+V up"}));
    EXPECT_EQ(log, "[paste] XTest Ctrl+V posted\n");
    EXPECT_TRUE(launcher.calls.empty());
}

TEST_F(SendCmdVTest, WaitsWhileTheHotkeyIsHeldThenReleasesWhateverElseIsHeld) {
    // The script supplies one reading per poll, and held_flags answers once it is used up. Here
    // the readings are Alt+Ctrl, Ctrl, then Shift alone, which ends the wait; the fourth follows
    // the release.
    keyboard.flag_script = {platform::option_flag | platform::command_flag, platform::command_flag};
    keyboard.held_flags = platform::shift_flag; // Shift alone does not hold the paste back, but must not join it
    ASSERT_TRUE(send());
    EXPECT_EQ(keyboard.reads, 4); // the last one after the release: Shift went
    EXPECT_EQ(keyboard.events, (Events{"release modifiers", "Ctrl+V down", "Ctrl+V up"}));
}

TEST_F(SendCmdVTest, AltHeldPastOneSecondIsReleasedBeforeTheKeystroke) {
    // Without stuck_flags the fake lets go of Alt at the release, so the chord can still be sent
    // after the timeout.
    keyboard.held_flags = platform::option_flag;
    std::string log;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(send(&log));
    // Polled until the deadline, pausing between reads; a loaded machine only makes the pauses longer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, paste::modifier_wait);
    // The lower bound holds on a slow machine too: one reading at the start, one at the deadline
    // and one after the release.
    EXPECT_GE(keyboard.reads, 3);
    // The division gives the number of pauses that fit into the wait. One more reading opens the
    // series and another follows the release, hence the 2.
    EXPECT_LE(keyboard.reads, paste::modifier_wait / paste::modifier_poll + 2);
    EXPECT_EQ(keyboard.events, (Events{"release modifiers", "Ctrl+V down", "Ctrl+V up"}));
    // The timeout is reported but is no failure: the flags that were still held are logged in
    // hexadecimal, and the paste goes on.
    EXPECT_EQ(log, "[paste] hotkey modifier wait timed out (flags=0x00080000)\n[paste] XTest Ctrl+V posted\n");
}

TEST_F(SendCmdVTest, KeysThatStayHeldAfterTheReleaseSendNothingAndSaySo) {
    // Keys held on a physical keyboard: synthetic key-ups do not release them, and Ctrl+Alt+V is no paste.
    struct Case {
        std::uint64_t held;
        platform::PasteChord chord;
        // No value means that the paste has to succeed.
        std::optional<std::string> error;
    };
    using platform::PasteChord;
    // Ctrl is part of Ctrl+V, so the expected message for this pair blames Alt alone.
    const std::uint64_t ctrl_alt = platform::command_flag | platform::option_flag;
    // Whether a held key blocks the paste depends on the chord: Ctrl is harmless to Ctrl+Shift+V
    // but turns Shift+Insert into another shortcut. The messages also tell the user that the text
    // can still be pasted by hand from the clipboard.
    const std::vector<Case> cases = {
        {ctrl_alt, PasteChord::CtrlV,
         "Paste error: Alt held during the paste, so Ctrl+V was not sent; the text is on the clipboard"},
        {platform::shift_flag, PasteChord::CtrlV,
         "Paste error: Shift held during the paste, so Ctrl+V was not sent; the text is on the clipboard"},
        {platform::command_flag, PasteChord::ShiftInsert,
         "Paste error: Ctrl held during the paste, so Shift+Insert was not sent; the text is on the clipboard"},
        {platform::other_modifier_flag, PasteChord::CtrlShiftV,
         "Paste error: Super or AltGr held during the paste, so Ctrl+Shift+V was not sent; the text is on the "
         "clipboard"},
        // The chord's own modifiers may stay down: the chord is what the target sees.
        {platform::command_flag | platform::shift_flag, PasteChord::CtrlShiftV, std::nullopt},
    };
    for (const auto& c : cases) {
        // A keyboard of its own for each row keeps the events of earlier rows out of the
        // comparison.
        fakes::FakeKeyboard held;
        held.held_flags = c.held;
        // held_flags is what the readings report, and stuck_flags is the part that outlives the
        // release. Setting both to the same value makes the release have no effect.
        held.stuck_flags = c.held;
        testing::internal::CaptureStderr();
        auto result = paste::send_cmd_v(held, launcher, c.chord);
        // The capture ends before the assertions, since a failing ASSERT leaves the test at once
        // and would otherwise leave the capture open for the next test.
        testing::internal::GetCapturedStderr();
        if (c.error) {
            ASSERT_FALSE(result) << *c.error;
            EXPECT_EQ(result.error().display(), *c.error);
            // The release was attempted, but neither half of the chord followed.
            EXPECT_EQ(held.events, (Events{"release modifiers"}));
        } else {
            EXPECT_TRUE(result);
            // The release, the key-down and the key-up.
            EXPECT_EQ(held.events.size(), 3u);
        }
    }
    // The launcher is shared by the rows: a chord held back because of a modifier is not handed to
    // xdotool either, where the same keys would be in the way.
    EXPECT_TRUE(launcher.calls.empty());
}

// Two failures in a row, each reported in its own place: the XTest error goes to the log when the
// fallback starts, and the xdotool error is what the caller gets back.
TEST_F(SendCmdVTest, AFailedKeyDownFallsBackToXdotoolAndReportsItsExit) {
    keyboard.down_error = "cannot open display \":9\"";
    launcher.status = {platform::ExitStatus::Kind::Exited, 1};
    std::string log;
    auto result = send(&log);
    EXPECT_EQ(keyboard.events, (Events{"release modifiers", "down failed", "Ctrl+V up"})); // the key-up is still sent
    ASSERT_EQ(launcher.calls.size(), 1u);
    // The --clearmodifiers option has xdotool lift held modifiers around its own keystroke.
    EXPECT_EQ(launcher.calls[0].argv, (std::vector<std::string>{"xdotool", "key", "--clearmodifiers", "ctrl+v"}));
    // The limit keeps a hanging xdotool from blocking the paste for good.
    EXPECT_EQ(launcher.calls[0].timeout, std::chrono::milliseconds(5000));
    EXPECT_EQ(log, "[paste] XTest failed (Paste error: cannot open display \":9\"), trying xdotool\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Paste error: xdotool exit: exit status: 1");
}

TEST_F(SendCmdVTest, FallbackOutcomes) {
    // Stays set for all rows, so each of them reaches the fallback.
    keyboard.down_error = "no XTEST";
    struct Case {
        // The number's meaning follows the kind: an exit code, a signal number, or the time limit
        // in milliseconds.
        platform::ExitStatus status;
        // A program that cannot be started outranks the status: the second row has exit code 0 and
        // still expects an error.
        bool missing;
        std::optional<std::string> error;
    };
    using Kind = platform::ExitStatus::Kind;
    const std::vector<Case> cases = {
        {{Kind::Exited, 0}, false, std::nullopt},
        {{Kind::Exited, 0}, true, "Paste error: xdotool: No such file or directory"},
        {{Kind::Signaled, 11}, false, "Paste error: xdotool exit: signal: 11"},
        {{Kind::TimedOut, 5000}, false, "Paste error: xdotool exit: still running after 5000 ms, killed"},
    };
    for (const auto& c : cases) {
        // Clears the calls, status and missing programs of the row before; it has to come before
        // the new status is set.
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

// Once the key-down is out, the target may already have pasted. Running xdotool after a failed
// key-up could insert the text twice, so the failure is logged and the call still succeeds.
TEST_F(SendCmdVTest, AFailedKeyUpAloneNeverPastesASecondTime) {
    keyboard.up_error = "XTestFakeKeyEvent failed";
    std::string log;
    EXPECT_TRUE(send(&log));
    EXPECT_TRUE(launcher.calls.empty());
    EXPECT_EQ(log, "[paste] XTest key-up failed (Paste error: XTestFakeKeyEvent failed); the paste itself went out\n");
}

struct TargetCase {
    // Also becomes the suffix of the test's name, so it has to be unique in the suite and made of
    // letters, digits and underscores.
    std::string name;
    platform::FocusedWindow window;
    paste::Target target;
    // GoogleTest finds this by argument-dependent lookup and prints the name where it would
    // otherwise dump the bytes of the struct.
    friend void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.name; }
};

struct TargetForTest : ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetForTest, TheTableThenTheProcessChooseTheChord) {
    fakes::FakeProcessTable processes;
    // Process 4242 counts as a terminal because it holds a pseudo-terminal master, and 99 cannot
    // be inspected. Other ids in the table, such as 77 and 1000, are neither.
    processes.pty_masters = {4242};
    processes.unreadable = {{99, "process 99: Permission denied"}};
    EXPECT_EQ(paste::target_for(GetParam().window, processes), GetParam().target);
}

using platform::PasteChord;
// A target holds the chord, whether the window is a terminal, and the reason that later appears in
// the log line.
const paste::Target table_terminal{PasteChord::CtrlShiftV, true, "table"};
// The xterm family pastes on Shift+Insert, normally from the PRIMARY selection, which is why this
// chord needs more than the clipboard filled.
const paste::Target xterm_family{PasteChord::ShiftInsert, true, "table"};
// The default target: Ctrl+V into something that is not taken for a terminal.
const paste::Target ctrl_v{};
// Found through the process and not through the table, so the reason names the process id.
const paste::Target found_terminal{PasteChord::CtrlShiftV, true,
                                   "terminal: process 4242 holds a pseudo-terminal master"};

// Windows are given as instance, class and process id. Either name may match the table, in any
// letter case but only as a whole: "SAKURA" matches with an empty class, while "xterminal" and
// "Xterm-like" do not. The process is consulted only when the table has no entry, so Emacs and
// Geany keep their editor targets although 4242 holds a master. An unreadable process falls back
// to Ctrl+V and adds the error to the reason.
INSTANTIATE_TEST_SUITE_P(
    Windows, TargetForTest,
    ::testing::ValuesIn(std::vector<TargetCase>{
        {"NoClientHasTheFocus", {"", "", std::nullopt}, ctrl_v},
        {"Firefox", {"Navigator", "firefox-esr", 1000}, ctrl_v},
        {"Tk", {"python3", "Tk", std::nullopt}, ctrl_v},
        {"Xterm", {"xterm", "XTerm", 1000}, xterm_family},
        {"Uxterm", {"xterm", "UXTerm", std::nullopt}, xterm_family},
        {"Urxvt", {"urxvt", "URxvt", std::nullopt}, xterm_family},
        {"GnomeTerminal", {"gnome-terminal-server", "Gnome-terminal", 4242}, table_terminal},
        {"Lxterminal", {"lxterminal", "Lxterminal", std::nullopt}, table_terminal},
        {"Qterminal", {"qterminal", "qterminal", std::nullopt}, table_terminal},
        {"Konsole", {"konsole", "konsole", std::nullopt}, table_terminal},
        {"Kitty", {"kitty", "kitty", std::nullopt}, table_terminal},
        {"Alacritty", {"Alacritty", "Alacritty", std::nullopt}, table_terminal},
        {"Wezterm", {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", std::nullopt}, table_terminal},
        {"EitherNameInAnyCase", {"SAKURA", "", std::nullopt}, table_terminal},
        {"TheClassAlone", {"my-terminal", "XTERM", std::nullopt}, xterm_family},
        {"WholeNamesOnly", {"xterminal", "Xterm-like", std::nullopt}, ctrl_v},
        {"EmacsYanksOnShiftInsert", {"emacs", "Emacs", std::nullopt}, {PasteChord::ShiftInsert, false, "table"}},
        // A shell buffer gives Emacs a pseudo-terminal master; an editor's terminal pane gives one to Geany.
        {"EmacsWithAShellBuffer", {"emacs", "Emacs", 4242}, {PasteChord::ShiftInsert, false, "table"}},
        {"GeanyWithATerminalPane", {"geany", "Geany", 4242}, {PasteChord::CtrlV, false, "table"}},
        {"AnUnlistedTerminal", {"unlisted", "Unlisted", 4242}, found_terminal},
        {"AnUnlistedApplication", {"unlisted", "Unlisted", 77}, ctrl_v},
        {"AnUnreadableProcess",
         {"unlisted", "Unlisted", 99},
         {PasteChord::CtrlV, false, "default; process 99: Permission denied"}},
        {"AWindowOfAnotherHost", {"unlisted", "Unlisted", std::nullopt}, ctrl_v},
    }),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

struct TerminalTextCase {
    std::string name;
    std::string text;
    std::string pasted;
    friend void PrintTo(const TerminalTextCase& c, std::ostream* out) { *out << c.name; }
};

struct ForTerminalTest : ::testing::TestWithParam<TerminalTextCase> {};

// A line break typed into a shell would run the line. A run of blanks with a break or control
// character in it becomes one space, or nothing at either end of the text, so "first \n\n second"
// gives "first second". Blanks without such a character stay, even at the end.
TEST_P(ForTerminalTest, NoLineBreakOrControlCharacterReachesATerminal) {
    EXPECT_EQ(paste::for_terminal(GetParam().text), GetParam().pasted);
}

// In the escape case ESC turns into a space, so what is left of the sequence that ends a bracketed
// paste is plain text, and the final DEL vanishes. The Unicode case shows that the bytes of
// multibyte characters are not mistaken for control characters.
INSTANTIATE_TEST_SUITE_P(Texts, ForTerminalTest,
                         ::testing::ValuesIn(std::vector<TerminalTextCase>{
                             {"NoBreaks", "ls -l  stays as it is ", "ls -l  stays as it is "},
                             {"ALineBreak", "first\nsecond", "first second"},
                             {"ASpokenParagraph", "first \n\n second", "first second"},
                             {"CarriageReturns", "one\r\ntwo\rthree", "one two three"},
                             {"ATrailingBreak", "run this\n", "run this"},
                             {"ALeadingBreak", "\n\nrun this", "run this"},
                             {"OnlyBreaks", "\n \n", ""},
                             {"TabsAndEscapes", "a\tb\x1b[201~c\x7f", "a b [201~c"},
                             {"Unicode", "Grüße\n日本語 ✓", "Grüße 日本語 ✓"},
                         }),
                         [](const ::testing::TestParamInfo<TerminalTextCase>& info) { return info.param.name; });

TEST(PasteChordTest, TheFallbackSendsTheSameChord) {
    using platform::PasteChord;
    // Insert keeps its capital because X key names are case-sensitive.
    const std::vector<std::pair<PasteChord, std::string>> cases = {{PasteChord::CtrlV, "ctrl+v"},
                                                                   {PasteChord::CtrlShiftV, "ctrl+shift+v"},
                                                                   {PasteChord::ShiftInsert, "shift+Insert"}};
    for (const auto& [chord, keys] : cases) {
        EXPECT_EQ(paste::fallback_argv(chord), (std::vector<std::string>{"xdotool", "key", "--clearmodifiers", keys}));
    }
}

TEST(WriteClipboardTest, FailuresNameTheirStep) {
    fakes::FakeClipboard clipboard;
    ASSERT_TRUE(paste::write_clipboard(clipboard, "first"));
    ASSERT_TRUE(paste::write_clipboard(clipboard, "second ✓"));
    EXPECT_EQ(clipboard.contents, "second ✓");
    EXPECT_EQ(clipboard.opens, 2); // a new handle per paste
    EXPECT_FALSE(clipboard.primary) << "PRIMARY is the user's selection unless the chord pastes it";
    // The third argument asks for PRIMARY as well; both selections then hold the same text.
    ASSERT_TRUE(paste::write_clipboard(clipboard, "both", true));
    EXPECT_EQ(clipboard.contents, "both");
    EXPECT_EQ(clipboard.primary, "both");
    clipboard.primary_error = "taken";
    EXPECT_EQ(paste::write_clipboard(clipboard, "x", true).error().display(),
              "Paste error: primary selection write: taken");

    // The faults pile up without being cleared. The open error below is reported although the
    // write error is still set, which shows that opening comes first.
    clipboard.write_error = "could not take ownership";
    EXPECT_EQ(paste::write_clipboard(clipboard, "x").error().display(),
              "Paste error: clipboard write: could not take ownership");
    clipboard.open_error = "no display is open";
    EXPECT_EQ(paste::write_clipboard(clipboard, "x").error().display(),
              "Paste error: clipboard init: no display is open");
}

// The home directory is declared before the app because the app is built from its path, and it is
// destroyed after it.
struct PasteOnMainThreadTest : ::testing::Test {
    test_support::TempHome home;
    fakes::FakeApp app{home.path()};
    fakes::FakeDesktop desktop;

    // The paste receives only the app and the text, so the fake desktop has to be registered with
    // the app before a test pastes.
    void SetUp() override { app.managed().manage(desktop.desktop()); }

    // Runs the paste on a worker while this thread serves as the main thread until the worker is done.
    Result<void> paste_from_worker(std::string text, bool drop_closure = false) {
        Result<void> result;
        // Atomic because both threads use it. The result itself is a plain object: the worker
        // writes it before setting this flag, and this thread reads it after the join.
        std::atomic<bool> finished = false;
        std::thread worker([&] {
            result = commands::recording::paste_on_main_thread(app, text);
            finished = true;
        });
        // Repeated because the worker may queue its closure after an early pass has found nothing
        // to run.
        while (!finished) {
            if (drop_closure) {
                // Destroys the queued closure without running it.
                app.fake_main().discard();
            } else {
                app.fake_main().drain();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The worker refers to locals of this function, so it has to end before they do.
        worker.join();
        return result;
    }
};

// A window that cannot be determined does not stop the paste: it is logged as unknown with its
// error, and Ctrl+V is used.
TEST_F(PasteOnMainThreadTest, WritesTheClipboardThenPastesTheFocusedApplicationsChord) {
    struct Case {
        platform::FocusedWindow focused;
        std::optional<std::string> focus_error;
        std::string chord;
        bool primary;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"paste_target", "Paste_target", std::nullopt},
         std::nullopt,
         "Ctrl+V",
         false,
         "[paste] focused window class=\"Paste_target\" instance=\"paste_target\" → Ctrl+V (default)\n"},
        {{"lxterminal", "Lxterminal", std::nullopt},
         std::nullopt,
         "Ctrl+Shift+V",
         false,
         "[paste] focused window class=\"Lxterminal\" instance=\"lxterminal\" → Ctrl+Shift+V (table)\n"},
        {{"xterm", "XTerm", std::nullopt},
         std::nullopt,
         "Shift+Insert",
         true,
         "[paste] focused window class=\"XTerm\" instance=\"xterm\" → Shift+Insert (table)\n"},
        {{},
         "cannot open display \":9\"",
         "Ctrl+V",
         false,
         "[paste] focused window unknown (cannot open display \":9\") → Ctrl+V (default)\n"},
    };
    for (const auto& c : cases) {
        desktop.keyboard->events.clear();
        desktop.keyboard->focused = c.focused;
        desktop.keyboard->focus_error = c.focus_error;
        // The rows share one desktop. Without this reset, the PRIMARY text of the xterm row would
        // still be there in the last row, which expects none.
        desktop.clipboard->primary.reset();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(paste_from_worker("héllo wörld"));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, c.line + "[paste] XTest " + c.chord + " posted\n");
        EXPECT_EQ(desktop.clipboard->contents, "héllo wörld");
        EXPECT_EQ(desktop.clipboard->primary.has_value(), c.primary) << c.chord;
        EXPECT_EQ(desktop.keyboard->events, (Events{"release modifiers", c.chord + " down", c.chord + " up"}));
    }
}

TEST_F(PasteOnMainThreadTest, LineBreaksGoAsSpacesIntoTerminalsAndAsTheyAreElsewhere) {
    const std::string text = "first line\nsecond line\n";
    // Makes process 4242 look like a terminal to the lookup. The gedit row uses it too and still
    // keeps its line breaks, as a listed editor.
    desktop.processes->pty_masters = {4242};
    // Being a terminal decides about the line breaks, not the chord: xterm and Emacs both paste
    // with Shift+Insert, yet only xterm gets the flattened text. The final break is dropped for
    // terminals and kept elsewhere.
    const std::vector<std::pair<platform::FocusedWindow, std::string>> cases = {
        {{"unlisted", "Unlisted", 4242}, "first line second line"},
        {{"xterm", "XTerm", std::nullopt}, "first line second line"},
        {{"gedit", "Gedit", 4242}, text},
        {{"emacs", "Emacs", std::nullopt}, text},
        {{"unlisted", "Unlisted", std::nullopt}, text},
    };
    for (const auto& [focused, pasted] : cases) {
        desktop.keyboard->focused = focused;
        desktop.clipboard->primary.reset();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(paste_from_worker(text));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(desktop.clipboard->contents, pasted) << focused.instance;
        // PRIMARY is written for some chords only; where it is, it must carry the same flattened
        // text, or Shift+Insert could bring the line breaks back.
        if (desktop.clipboard->primary) {
            EXPECT_EQ(desktop.clipboard->primary, pasted) << focused.instance;
        }
    }
}

// A keystroke after a failed write would paste whatever the clipboard held before, so not even the
// modifier release is sent.
TEST_F(PasteOnMainThreadTest, AFailedClipboardWriteSendsNoKeystroke) {
    desktop.clipboard->write_error = "denied";
    auto result = paste_from_worker("text");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Paste error: clipboard write: denied");
    EXPECT_TRUE(desktop.keyboard->events.empty());
    EXPECT_TRUE(desktop.launcher->calls.empty());
}

// If dropping the closure did not wake the worker, it would wait forever and the helper's loop
// would never end.
TEST_F(PasteOnMainThreadTest, AClosureDroppedUnrunWakesTheWaiter) {
    auto result = paste_from_worker("text", true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "paste channel closed: the main thread dropped the paste without running it");
    EXPECT_FALSE(desktop.clipboard->contents);
}

// The main thread is the one that runs queued closures, so waiting there for its own closure would
// be a deadlock. The empty queue shows that the call is refused before anything is queued.
TEST_F(PasteOnMainThreadTest, RefusesToWaitForItselfOnTheMainThread) {
    app.fake_main().become_main_thread();
    auto result = commands::recording::paste_on_main_thread(app, "text");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "paste_on_main_thread called on the main thread");
    EXPECT_EQ(app.fake_main().pending(), 0u);
}

} // namespace
