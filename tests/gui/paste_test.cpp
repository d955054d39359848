// The paste through the real desktop layer under Xvfb: our GTK clipboard serves the text, XTest presses
// Ctrl+V, and a GTK text entry in another process receives it.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "accessibility.hpp"
#include "commands/permissions.hpp"
#include "commands/recording.hpp"
#include "paste.hpp"
#include "platform/linux/desktop.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "support/gtk_main.hpp"
#include "support/paste_target.hpp"
#include "support/temp_home.hpp"
#include "support/worker_paste.hpp"
#include "support/xvfb.hpp"

namespace {

using std::chrono::milliseconds;

// The paste's first line: the GTK entry's process is the focused client, whose chord is Ctrl+V.
const std::string focus_line =
    "[paste] focused window class=\"Paste_target\" instance=\"paste_target\" → Ctrl+V (default)\n";

// The real keyboard, except that the key-down of the paste keystroke cannot be made.
class KeyDownFails : public platform::Keyboard {
public:
    // Shares ownership of the real keyboard, which stays alive after this wrapper has taken its
    // place in the desktop.
    explicit KeyDownFails(std::shared_ptr<platform::Keyboard> real) : real_(std::move(real)) {}
    tl::expected<std::uint64_t, std::string> modifier_flags() override { return real_->modifier_flags(); }
    tl::expected<bool, std::string> other_key_down() override { return real_->other_key_down(); }
    tl::expected<void, std::string> release_modifiers() override { return real_->release_modifiers(); }
    tl::expected<platform::FocusedWindow, std::string> focused_window() override { return real_->focused_window(); }
    // Only the press fails. The release still reaches the real keyboard, so a caller that lets the
    // key go after a failed press is not given a second error.
    tl::expected<void, std::string> post_paste_key(platform::PasteChord chord, bool down) override {
        if (down) {
            return tl::unexpected(std::string("XTestFakeKeyEvent failed"));
        }
        return real_->post_paste_key(chord, false);
    }

private:
    std::shared_ptr<platform::Keyboard> real_;
};

// Members are destroyed in reverse order: the target process ends first, then this reference to
// the desktop, the app, and last the temporary home the app was given.
struct DesktopPasteTest : ::testing::Test {
    const std::string display = test_support::shared_xvfb().display();
    test_support::TempHome home;
    test_support::GtkTestApp app{home.path()};
    std::shared_ptr<platform::Desktop> desktop;
    std::unique_ptr<test_support::PasteTarget> target;

    void SetUp() override {
        test_support::init_gtk(display);
        // The app and the fixture share this one Desktop object, so a test that replaces
        // `desktop->keyboard` changes what the paste uses.
        desktop = std::make_shared<platform::Desktop>(platform::make_linux_desktop({.display = display}));
        app.managed().manage(desktop);
        target = std::make_unique<test_support::PasteTarget>(display);
        // The chord goes to whichever window has the focus, so no test may begin until the entry
        // reports that it has it.
        ASSERT_TRUE(target->wait_line([](const std::string& l) { return l == "focus"; }, milliseconds(15'000)));
    }
    // The X server is shared between tests, and a test that stops at a failed assertion may leave
    // a key down. Releasing a key that is already up does no harm.
    void TearDown() override { xdotool({"keyup", "alt", "ctrl"}); }

    // The arguments are passed as a vector, one element each. The ASSERT leaves only this helper
    // on failure, and the calling test carries on.
    void xdotool(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(test_support::run_program(argv, {"DISPLAY=" + display}).exit_code, 0);
    }

    // The paste runs on a worker thread, as the helper's name says, and its log comes back with
    // the result. Pass `log` only when the lines matter; otherwise they are dropped.
    Result<void> paste(const std::string& text, std::string* log = nullptr) {
        auto [result, captured] = test_support::paste_from_worker(app, text);
        if (log) {
            *log = captured;
        }
        return result;
    }

    bool arrives(const std::string& text) {
        // Pumping during the wait is essential: this process owns the clipboard, so its main loop
        // has to answer when the entry asks for the text.
        return target->wait_text(text, milliseconds(10'000), test_support::pump_pending).has_value();
    }
};

TEST_F(DesktopPasteTest, TheTextArrivesInTheFocusedEntryAndStaysOnTheClipboard) {
    std::string log;
    ASSERT_TRUE(paste("plain words", &log));
    // The whole log is compared, so an extra line, such as a modifier timeout or the xdotool
    // fallback, fails the test as well.
    EXPECT_EQ(log, focus_line + "[paste] XTest Ctrl+V posted\n");
    EXPECT_TRUE(arrives("plain words"));

    // The entry is emptied first so that the second text is matched by itself and not joined to
    // "plain words".
    target->send("clear");
    ASSERT_TRUE(target->wait_line([](const std::string& l) { return l == "cleared"; }, milliseconds(5'000)));
    // Mixes multi-byte characters with quotes, a variable and backticks, which would come out
    // changed if a shell ever read the text.
    const std::string accented = "Grüße, naïve café — 日本語 ✓ \"quoted\" $HOME `x`";
    ASSERT_TRUE(paste(accented));
    EXPECT_TRUE(arrives(accented));

    // The second text replaced the first, and this process keeps serving it.
    target->send("clipboard");
    auto served = target->wait_line([](const std::string& l) { return l.rfind("clipboard", 0) == 0; },
                                    milliseconds(10'000), test_support::pump_pending);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->text, "clipboard:" + accented);
}

TEST_F(DesktopPasteTest, TheMainLoopAnswersForTheTextWhileThePasteWaitsForTheHotkeysRelease) {
    // The hotkey is still held: the paste waits (at most 1 s) with the text on the clipboard.
    xdotool({"keydown", "alt"});
    std::atomic<int> ticks = 0;
    const glib::Source counter(g_timeout_source_new(1));
    // GLib takes a plain C function here, so the lambda cannot capture and receives the counter
    // through the user data pointer. The timer fires about every millisecond, but only when the
    // main loop turns, which makes it a measure of whether the loop is alive.
    g_source_set_callback(
        counter.get(),
        [](gpointer count) -> gboolean {
            ++*static_cast<std::atomic<int>*>(count);
            return G_SOURCE_CONTINUE;
        },
        &ticks, nullptr);
    g_source_attach(counter.get(), nullptr);

    const std::string text = "asked for while the paste waits";
    Result<void> result;
    std::atomic<bool> done = false;
    // Capturing starts before the worker exists and ends after the join, so the log holds
    // everything the paste wrote.
    testing::internal::CaptureStderr();
    const int ticks_before = ticks;
    std::thread worker([&] {
        // `result` is a plain variable: the worker writes it before setting `done`, and the test
        // reads it only after the join.
        result = commands::recording::paste_on_main_thread(app, text);
        done = true;
    });
    // Another process asks for the clipboard until it gets the text, all before the chord.
    std::optional<std::string> served;
    // An early request may be answered before the paste has put its text on the clipboard, so any
    // other answer just leads to another request. `done` ends the loop if the paste finishes
    // first, and the check below then fails.
    while (!served && !done) {
        target->send("clipboard");
        auto answer = target->wait_line([](const std::string& l) { return l.rfind("clipboard", 0) == 0; },
                                        milliseconds(5'000), test_support::pump_pending);
        if (answer && answer->text == "clipboard:" + text) {
            served = answer->text;
        }
    }
    // Must be read before Alt is released. After the release the paste may finish at any moment,
    // and `done` would no longer tell whether the text was served during the wait.
    const bool answered_while_waiting = served && !done;
    const int ticks_while_waiting = ticks - ticks_before;
    xdotool({"keyup", "alt"});
    // The main loop has to keep turning until the worker is done; joining straight away would
    // block the thread that answers for the clipboard.
    EXPECT_TRUE(test_support::pump_until([&] { return done.load(); }, milliseconds(15'000)));
    worker.join();
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(answered_while_waiting);
    EXPECT_GT(ticks_while_waiting, 0) << "the main loop ran no timer while the paste waited";
    ASSERT_TRUE(result);
    EXPECT_EQ(log, focus_line + "[paste] XTest Ctrl+V posted\n"); // released in time, not timed out
    EXPECT_TRUE(arrives(text));
}

TEST_F(DesktopPasteTest, EveryTextTargetServesTheTextAsItIsWithLineFeeds) {
    const std::string text = "one\ntwo\n\nGrüße ✓";
    const auto hex = [](std::string_view bytes) {
        std::string out;
        for (const char c : bytes) {
            // The cast keeps bytes from 0x80 up positive. The first byte of "ü" is 0xc3, which a
            // signed char holds as -61, and it must come out as "c3".
            out += fmt::format("{:02x}", static_cast<unsigned char>(c));
        }
        return out;
    };
    // Writes the clipboard directly, without a keystroke, because only the served formats matter
    // here.
    ASSERT_TRUE(paste::write_clipboard(*desktop->clipboard, text));
    struct Case {
        std::string target;
        std::string type;
        std::string bytes;
    };
    // The type served can differ from the target asked for: TEXT is answered as UTF8_STRING. In
    // Latin-1 "ü" is fc and "ß" is df, and the check mark becomes "?". That literal is split after
    // \xdf because the following "e" is itself a hex digit and would be read as part of the
    // escape.
    const std::vector<Case> cases = {
        {"UTF8_STRING", "UTF8_STRING", text},
        {"text/plain;charset=utf-8", "text/plain;charset=utf-8", text},
        {"text/plain", "text/plain", text},
        {"TEXT", "UTF8_STRING", text},
        {"STRING", "STRING",
         "one\ntwo\n\nGr\xfc\xdf"
         "e ?"}, // Latin-1, which has no ✓
    };
    for (const auto& c : cases) {
        target->send("target " + c.target);
        // The colon closing the prefix matters: an answer for "text/plain;charset=utf-8" cannot be
        // taken for one for "text/plain".
        auto served =
            target->wait_line([&](const std::string& l) { return l.rfind("target:" + c.target + ":", 0) == 0; },
                              milliseconds(10'000), test_support::pump_pending);
        ASSERT_TRUE(served) << c.target;
        EXPECT_EQ(served->text, "target:" + c.target + ":" + c.type + ":" + hex(c.bytes));
    }
    // The ICCCM's compound text keeps the line feeds too.
    target->send("target COMPOUND_TEXT");
    auto compound = target->wait_line([](const std::string& l) { return l.rfind("target:COMPOUND_TEXT:", 0) == 0; },
                                      milliseconds(10'000), test_support::pump_pending);
    ASSERT_TRUE(compound);
    // The hex spells "one", 0a, "two", 0a, 0a. Only this ASCII start is compared in full, leaving
    // open how the accented part is encoded.
    EXPECT_EQ(compound->text.rfind("target:COMPOUND_TEXT:COMPOUND_TEXT:6f6e650a74776f0a0a", 0), 0u) << compound->text;
    EXPECT_EQ(compound->text.find("0d"), std::string::npos) << compound->text;
}

TEST_F(DesktopPasteTest, AWindowWhoseProcessHoldsAPtyMasterIsATerminal) {
    auto plain = desktop->keyboard->focused_window();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->local_pid, target->pid());
    // A default Target means the ordinary Ctrl+V choice, so the first window serves as the control
    // for the terminal below.
    EXPECT_EQ(paste::target_for(*plain, *desktop->processes), paste::Target{});

    // The second window takes the focus from the fixture's one. Checking its process id before
    // classifying it makes sure that the terminal, and not the plain entry, is being judged.
    test_support::PasteTarget terminal(display, {"--pty"});
    ASSERT_TRUE(terminal.wait_line([](const std::string& l) { return l == "focus"; }, milliseconds(15'000)));
    auto focused = desktop->keyboard->focused_window();
    ASSERT_TRUE(focused);
    ASSERT_EQ(focused->local_pid, terminal.pid());
    EXPECT_EQ(paste::target_for(*focused, *desktop->processes),
              (paste::Target{platform::PasteChord::CtrlShiftV, true,
                             fmt::format("terminal: process {} holds a pseudo-terminal master", terminal.pid())}));
}

TEST_F(DesktopPasteTest, ReadsHeldModifiersInTheHotkeyLayout) {
    struct Case {
        std::vector<std::string> keys;
        std::uint64_t flags;
    };
    // Alt reads as the option flag and Ctrl as the command flag, and two held keys combine by OR.
    // Super and AltGr share one flag, so the result does not tell them apart.
    const std::vector<Case> cases = {{{"alt"}, platform::option_flag},
                                     {{"ctrl"}, platform::command_flag},
                                     {{"alt", "ctrl"}, platform::option_flag | platform::command_flag},
                                     {{"shift"}, platform::shift_flag},
                                     {{"super"}, platform::other_modifier_flag},
                                     {{"ISO_Level3_Shift"}, platform::other_modifier_flag}};
    for (const auto& c : cases) {
        std::vector<std::string> down{"keydown"}, up{"keyup"};
        down.insert(down.end(), c.keys.begin(), c.keys.end());
        up.insert(up.end(), c.keys.begin(), c.keys.end());
        xdotool(down);
        EXPECT_EQ(desktop->keyboard->modifier_flags().value(), c.flags) << c.keys[0];
        xdotool(up);
        // Every case must end at zero, or a key left down would add its flag to the next case.
        EXPECT_EQ(desktop->keyboard->modifier_flags().value(), 0u) << c.keys[0];
    }
}

TEST_F(DesktopPasteTest, AltHeldPastTheWaitIsReleasedAndThePasteStillLands) {
    xdotool({"keydown", "alt"});
    // Makes sure the held Alt is visible before pasting; otherwise the wait would end at once and
    // the timeout would go untested.
    ASSERT_EQ(desktop->keyboard->modifier_flags().value(), platform::option_flag);
    std::string log;
    ASSERT_TRUE(paste("held alt", &log));
    EXPECT_EQ(log,
              focus_line + "[paste] hotkey modifier wait timed out (flags=0x00080000)\n[paste] XTest Ctrl+V posted\n");
    EXPECT_TRUE(arrives("held alt"));
    // The test itself sent no key-up, so zero here means that the paste released Alt.
    EXPECT_EQ(desktop->keyboard->modifier_flags().value(), 0u);
}

TEST_F(DesktopPasteTest, OtherHeldModifiersAreReleasedSoTheKeystrokeIsCtrlVAlone) {
    // Ctrl+Shift+V, Super+Ctrl+V or AltGr+Ctrl+V would be another shortcut in the target, or none.
    for (const char* key : {"shift", "super", "ISO_Level3_Shift"}) {
        // Emptying the entry each round, and naming the key in the text, keeps an earlier round's
        // paste from counting for this one.
        target->send("clear");
        ASSERT_TRUE(target->wait_line([](const std::string& l) { return l == "cleared"; }, milliseconds(5'000)));
        xdotool({"keydown", key});
        const std::string text = std::string("held ") + key;
        ASSERT_TRUE(paste(text)) << key;
        EXPECT_TRUE(arrives(text)) << key;
        // Lets the key go through xdotool as well, so the next round starts with its own modifier
        // alone.
        xdotool({"keyup", key});
    }
}

TEST_F(DesktopPasteTest, AFailedKeyDownPastesOnceThroughXdotool) {
    // The argument is evaluated before the assignment, so the wrapper holds the real keyboard and
    // not itself.
    desktop->keyboard = std::make_shared<KeyDownFails>(desktop->keyboard);
    std::string log;
    ASSERT_TRUE(paste("through xdotool ✓", &log));
    // There is no "posted" line: the failed press leads straight to xdotool, and the keyboard's
    // error text appears inside the message.
    EXPECT_EQ(log, focus_line + "[paste] XTest failed (Paste error: XTestFakeKeyEvent failed), trying xdotool\n");
    EXPECT_TRUE(arrives("through xdotool ✓"));
    // Exactly one paste: the entry never shows the text twice.
    EXPECT_FALSE(
        target->wait_text("through xdotool ✓through xdotool ✓", milliseconds(300), test_support::pump_pending));
}

TEST_F(DesktopPasteTest, AccessibilityMeansTheDisplayHasXkbAndXtest) {
    EXPECT_TRUE(accessibility::request_trusted_prompt(*desktop->permissions));
    const auto status = commands::permissions::check_permissions(*desktop->permissions);
    EXPECT_TRUE(status.accessibility);
    // The reported path is the running executable, here the test binary, as /proc/self/exe gives
    // it.
    EXPECT_EQ(status.binary_path, std::filesystem::read_symlink("/proc/self/exe").string());

    // Building a desktop for a display that cannot be opened still succeeds. The failure shows on
    // use: the permission check says no, and the key press returns an error naming the display.
    auto elsewhere = platform::make_linux_desktop({.display = ":65000"});
    EXPECT_FALSE(accessibility::is_trusted(*elsewhere.permissions));
    auto failed = elsewhere.keyboard->post_paste_key(platform::PasteChord::CtrlV, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "cannot open display \":65000\"");
}

} // namespace
