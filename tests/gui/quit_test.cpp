// Quitting hands the last text on the clipboard to the desktop's clipboard manager, and never waits long for one
// that does not answer.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_process.hpp"
#include "support/paste_target.hpp"
#include "support/xvfb.hpp"

namespace {
using namespace std::chrono_literals;
using test_support::Child;

// The next line the child prints, or "" after `timeout`.
std::string next_line(const Child& child, std::chrono::milliseconds timeout) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        pollfd ready{child.stdout_fd(), POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) {
            continue;
        }
        char c = 0;
        if (::read(child.stdout_fd(), &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
    return {};
}

struct QuitTest : ::testing::Test {
    const std::string display = test_support::shared_xvfb().display();

    std::unique_ptr<Child> manager(std::vector<std::string> argv) {
        argv.insert(argv.begin(), QUILLORBANT_CLIPBOARD_MANAGER);
        auto child = std::make_unique<Child>(test_support::ChildOptions{argv, {"DISPLAY=" + display}, -1, false, true});
        EXPECT_EQ(next_line(*child, 10s), "ready");
        return child;
    }
    test_support::RunResult quit_with(const std::string& text) {
        return test_support::run_program({QUILLORBANT_QUIT_WITH_CLIPBOARD, text}, {"DISPLAY=" + display}, 30s);
    }
};

TEST_F(QuitTest, TheManagerKeepsTheTextAfterTheProcessHasGone) {
    const auto keeper = manager({});
    const std::string text = "Grüße — the last transcript";
    EXPECT_EQ(quit_with(text).exit_code, 0);
    EXPECT_EQ(next_line(*keeper, 10s), "asked");
    EXPECT_EQ(next_line(*keeper, 10s), "saved:" + text);

    test_support::PasteTarget reader(display);
    reader.send("clipboard");
    // The wait includes the reader's own start-up, slow under the sanitizers on a loaded machine.
    const auto served = reader.wait_line([](const std::string& l) { return l.rfind("clipboard", 0) == 0; }, 30'000ms);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->text, "clipboard:" + text);
}

TEST_F(QuitTest, AManagerThatNeverAnswersDoesNotKeepTheProcess) {
    const auto keeper = manager({"--silent"});
    Child quitting({{QUILLORBANT_QUIT_WITH_CLIPBOARD, "unanswered"}, {"DISPLAY=" + display}});
    ASSERT_EQ(next_line(*keeper, 30s), "asked");
    // From the request on, GTK alone would wait ten seconds for the manager.
    const auto asked = std::chrono::steady_clock::now();
    const int status = quitting.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 8s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
