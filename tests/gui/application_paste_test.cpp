// The paste into real terminals and editors from Debian under Xvfb, each running a reader that records every byte
// (or, in the editor, every change of the buffer): the text arrives once, as it was meant to, and a multi-line
// dictation into a terminal runs nothing by itself.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "commands/recording.hpp"
#include "platform/linux/desktop.hpp"
#include "support/gtk_main.hpp"
#include "support/temp_home.hpp"
#include "support/worker_paste.hpp"
#include "support/xvfb.hpp"

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

struct ApplicationPasteTest : ::testing::Test {
    const std::string display = test_support::shared_xvfb().display();
    test_support::TempHome home;
    test_support::GtkTestApp app{home.path()};
    std::shared_ptr<platform::Desktop> desktop;
    std::unique_ptr<test_support::Child> program;
    std::vector<pid_t> also_stop; // processes the program started that outlive it

    void SetUp() override {
        test_support::init_gtk(display);
        desktop = std::make_shared<platform::Desktop>(platform::make_linux_desktop({.display = display}));
        app.managed().manage(desktop);
    }
    void TearDown() override {
        for (const pid_t pid : also_stop) {
            kill(pid, SIGTERM);
        }
        program.reset();
    }

    std::vector<std::string> environment() const {
        const std::string root = home.path().string();
        return {"DISPLAY=" + display,
                "HOME=" + root,
                "XDG_CONFIG_HOME=" + root + "/config",
                "XDG_DATA_HOME=" + root + "/data",
                "XDG_CACHE_HOME=" + root + "/cache",
                "XDG_RUNTIME_DIR=" + root,
                "LANG=C.UTF-8",
                "LC_ALL=C.UTF-8",
                "NO_AT_BRIDGE=1",
                "GSETTINGS_BACKEND=memory",
                "LIBGL_ALWAYS_SOFTWARE=1"}; // kitty draws with OpenGL: Mesa's software renderer here
    }

    void start(std::vector<std::string> argv) {
        ASSERT_EQ(test_support::run_program({"which", argv[0]}, {}, milliseconds(5'000), true).exit_code, 0)
            << argv[0] << " is not installed: scripts/install-deps installs it";
        program = std::make_unique<test_support::Child>(
            test_support::ChildOptions{.argv = std::move(argv), .env = environment(), .quiet = true});
    }

    // Gives the keyboard focus to the mapped window of that WM_CLASS once it shows, and waits until the focus is
    // there; its process.
    std::optional<std::int32_t> focus_window_of_class(const std::string& class_name) {
        std::string window;
        test_support::wait_until(
            [&] {
                window = test_support::run_program({"xdotool", "search", "--onlyvisible", "--class", class_name},
                                                   {"DISPLAY=" + display}, milliseconds(5'000), true)
                             .output;
                return !window.empty();
            },
            milliseconds(30'000));
        window = window.substr(0, window.find('\n'));
        if (window.empty()) {
            ADD_FAILURE() << "no window of class " << class_name << " showed";
            return std::nullopt;
        }
        std::optional<platform::FocusedWindow> focused;
        test_support::wait_until(
            [&] {
                test_support::run_program({"xdotool", "windowfocus", window}, {"DISPLAY=" + display},
                                          milliseconds(5'000), true);
                auto now = desktop->keyboard->focused_window();
                if (now && now->class_name == class_name) {
                    focused = *now;
                }
                return focused.has_value();
            },
            milliseconds(15'000));
        if (!focused) {
            ADD_FAILURE() << "the window of class " << class_name << " never took the focus";
            return std::nullopt;
        }
        return focused->local_pid;
    }

    Result<void> paste(const std::string& text, std::string& log) {
        auto [result, captured] = test_support::paste_from_worker(app, text);
        log = std::move(captured);
        return result;
    }

    // What the reader recorded once at least `size` bytes came and nothing more for half a second; the main loop
    // runs meanwhile, serving the clipboard.
    std::string settled_bytes(const fs::path& file, std::size_t size) {
        const auto length = [&] {
            std::error_code error;
            const auto bytes = fs::file_size(file, error);
            return error ? 0 : static_cast<std::size_t>(bytes);
        };
        test_support::pump_until([&] { return length() >= size; }, milliseconds(10'000));
        std::size_t seen = length();
        for (int quiet = 0; quiet < 5;) {
            test_support::pump_until([] { return false; }, milliseconds(100));
            quiet = length() == seen ? quiet + 1 : 0;
            seen = length();
        }
        return fs::exists(file) ? test_support::read_file(file) : std::string();
    }

    // Starts a terminal (its command line before the program it runs) with the byte reader of the end-to-end
    // tests in it, and waits until the reader is up.
    void start_terminal_with_reader(std::vector<std::string> terminal) {
        terminal.insert(terminal.end(), {"/usr/bin/python3", QUILLORBANT_SOURCE_DIR "/tests/e2e/targets/byte_reader.py",
                                         bytes_file().string()});
        start(std::move(terminal));
        ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(bytes_file().string() + ".ready"); },
                                             milliseconds(30'000)))
            << "the byte reader never started";
    }

    fs::path bytes_file() const { return home.path() / "received"; }
};

bool has_control_byte(const std::string& bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

TEST_F(ApplicationPasteTest, GnomeTerminalReceivesTheTextOnceWithSpacesForLineBreaks) {
    // Its server is started by the session bus, which the test gives it.
    ASSERT_NO_FATAL_FAILURE(start_terminal_with_reader({"dbus-run-session", "--", "gnome-terminal", "--wait", "--"}));
    const auto server = focus_window_of_class("Gnome-terminal");
    ASSERT_TRUE(server);
    also_stop = {*server}; // its window, and the reader with it, end with it

    std::string log;
    ASSERT_TRUE(paste("Dictated into a terminal.\nSecond line ✓\n", log)) << log;
    EXPECT_NE(log.find("→ Ctrl+Shift+V (table)"), std::string::npos) << log;
    const std::string bytes = settled_bytes(bytes_file(), 1);
    EXPECT_EQ(bytes, "Dictated into a terminal. Second line ✓");
    EXPECT_FALSE(has_control_byte(bytes));
}

TEST_F(ApplicationPasteTest, KittyUnderAClassNoTableNamesIsFoundToBeATerminal) {
    ASSERT_NO_FATAL_FAILURE(start_terminal_with_reader(
        {"kitty", "--config", "NONE", "--class", "Quillorbant-unlisted", "--name", "quillorbant-unlisted"}));
    const auto kitty = focus_window_of_class("Quillorbant-unlisted");
    ASSERT_TRUE(kitty);
    EXPECT_EQ(*kitty, program->pid());

    std::string log;
    ASSERT_TRUE(paste("first line\n\nsecond line — ✓\n", log)) << log;
    EXPECT_NE(log.find(fmt::format("→ Ctrl+Shift+V (terminal: process {} holds a pseudo-terminal master)", *kitty)),
              std::string::npos)
        << log;
    const std::string bytes = settled_bytes(bytes_file(), 1);
    EXPECT_EQ(bytes, "first line second line — ✓");
    EXPECT_FALSE(has_control_byte(bytes));
}

TEST_F(ApplicationPasteTest, EmacsInsertsTheTextOnceWithItsLineBreaks) {
    const fs::path buffer_copy = home.path() / "buffer";
    // Every change of the buffer writes the whole buffer out, so the file shows what the paste inserted.
    const std::string setup = fmt::format(
        "(progn (find-file {:?}) (add-hook 'after-change-functions (lambda (&rest _) (write-region nil nil {:?} nil "
        "'silent)) nil t))",
        (home.path() / "draft.txt").string(), buffer_copy.string());
    start({"emacs", "-Q", "--no-splash", "--eval", setup});
    ASSERT_TRUE(focus_window_of_class("Emacs"));

    const std::string text = "Dear team,\n\nthe draft is ready ✓";
    std::string log;
    ASSERT_TRUE(paste(text, log)) << log;
    EXPECT_NE(log.find("→ Shift+Insert (table)"), std::string::npos) << log;
    EXPECT_EQ(settled_bytes(buffer_copy, text.size()), text);
}

TEST_F(ApplicationPasteTest, AMultiLineDictationIntoAPlainShellRunsNothing) {
    const fs::path work = home.path() / "work";
    fs::create_directories(work);
    start({"xterm", "-e", "sh", "-c", fmt::format("cd {} && : > ready && exec sh", work.string())});
    ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(work / "ready"); }, milliseconds(30'000)));
    ASSERT_TRUE(focus_window_of_class("XTerm"));

    std::string log;
    ASSERT_TRUE(paste("touch ran-1\ntouch ran-2\n", log)) << log;
    // Time for xterm to fetch the text; a line break among it would have run the first command by now.
    test_support::pump_until([] { return false; }, milliseconds(1'500));
    EXPECT_FALSE(fs::exists(work / "ran-1"));
    EXPECT_FALSE(fs::exists(work / "ran-2"));

    // Enter runs it all as one line: the text arrived, line breaks as spaces.
    test_support::run_program({"xdotool", "key", "Return"}, {"DISPLAY=" + display});
    EXPECT_TRUE(test_support::wait_until([&] { return fs::exists(work / "touch"); }, milliseconds(10'000)));
    EXPECT_TRUE(fs::exists(work / "ran-1"));
    EXPECT_TRUE(fs::exists(work / "ran-2"));
}

} // namespace
