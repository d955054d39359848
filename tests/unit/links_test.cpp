/*
 * Checks how the feedback page is opened through a fake launcher that records each start and can
 * be told which programs are missing.
 */
#include <gtest/gtest.h>

#include "commands/links.hpp"
#include "fakes/fake_launcher.hpp"
#include "usage_stats.hpp"

namespace {

namespace links = commands::links;

TEST(FeedbackPageTest, OpensTheBuildsAddressOverHttpsWithTheFirstOpenerThatStarts) {
    const std::string url = "https://" + std::string(usage_stats::feedback_address());
    EXPECT_EQ(links::feedback_page_url(), url);

    fakes::FakeLauncher launcher;
    ASSERT_TRUE(links::open_feedback_page(launcher));
    ASSERT_EQ(launcher.calls.size(), 1u);
    EXPECT_EQ(launcher.calls[0].argv, (std::vector<std::string>{"xdg-open", url}));
    EXPECT_TRUE(launcher.calls[0].detached);

    // A fresh launcher, so the count starts at zero. The failed xdg-open attempt is recorded as
    // well, which makes gio the second call.
    launcher = {};
    launcher.missing = {"xdg-open"};
    ASSERT_TRUE(links::open_feedback_page(launcher));
    ASSERT_EQ(launcher.calls.size(), 2u);
    EXPECT_EQ(launcher.calls[1].argv, (std::vector<std::string>{"gio", "open", url}));
}

TEST(FeedbackPageTest, SaysSoWhenNoOpenerCanBeStarted) {
    fakes::FakeLauncher launcher;
    // With each opener's program missing, the loop must try them all and then report the last
    // start's error along with the address.
    for (const auto& argv : links::browser_openers()) {
        launcher.missing.insert(argv[0]);
    }
    const auto opened = links::open_feedback_page(launcher);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().display(),
              "No web browser could be started for " + links::feedback_page_url() + ": No such file or directory");
    EXPECT_EQ(launcher.calls.size(), links::browser_openers().size());
}

} // namespace
