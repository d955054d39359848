// The crash-report plug-in: the reporter it injects into every page and its two commands' limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_app.hpp"
#include "shell/crash_plugin.hpp"

namespace shell::crash_plugin {
extern const std::string_view watch_source;
extern const std::string_view reporter_source;
} // namespace shell::crash_plugin

namespace {
using json_io::Json;
using shell::crash_plugin::max_record_bytes;

// A client that sends to a port where nothing listens, without a session: these tests look at the answers.
crash::Client quiet_client() {
    crash::Settings settings = crash::product_settings("0.1.0");
    settings.session = false;
    settings.shutdown_timeout = std::chrono::milliseconds(0);
    return crash::Client::start({"http://127.0.0.1:9/api/1/envelope/", "k"}, settings);
}

TEST(CrashPlugin, EveryPageGetsTheHoldFirstAndCanLoadTheReporterWithItsDebugSwitchOff) {
    std::size_t placeholders = 0;
    for (auto at = shell::crash_plugin::reporter_source.find("__DEBUG__"); at != std::string_view::npos;
         at = shell::crash_plugin::reporter_source.find("__DEBUG__", at + 1)) {
        ++placeholders;
    }
    EXPECT_EQ(placeholders, 1u) << "the bundle holds the placeholder exactly once";
    shell::Hooks hooks;
    const auto client = quiet_client();
    shell::crash_plugin::install(hooks, client);
    EXPECT_THAT(hooks.page_scripts, testing::ElementsAre(std::string(shell::crash_plugin::watch_source)));
    std::string expected(shell::crash_plugin::reporter_source);
    expected.replace(expected.find("__DEBUG__"), std::string_view("__DEBUG__").size(), "false");
    EXPECT_THAT(hooks.served_scripts, testing::ElementsAre(testing::Pair("/crash-reporter.js", expected)));
    EXPECT_THAT(hooks.plugins, testing::SizeIs(2));
    client.close();
}

TEST(CrashPlugin, WithReportingOffNothingIsRegistered) {
    shell::Hooks hooks;
    shell::crash_plugin::install(hooks, crash::Client());
    EXPECT_TRUE(hooks.page_scripts.empty());
    EXPECT_TRUE(hooks.served_scripts.empty());
    EXPECT_TRUE(hooks.plugins.empty());
}

TEST(CrashPlugin, CommandsAcceptRecordsUpToTheLimitAndRefuseLargerOnesClearly) {
    shell::Hooks hooks;
    const auto client = quiet_client();
    shell::crash_plugin::install(hooks, client);
    const auto& envelope = hooks.plugins.at("crash:envelope");
    const auto& breadcrumb = hooks.plugins.at("crash:breadcrumb");
    fakes::FakeApp app{"/nonexistent"};

    const std::string event = "{\"message\":\"x\"}";
    const std::string head =
        "{}\n{\"type\":\"event\",\"length\":" + std::to_string(event.size()) + "}\n" + event + "\n";
    EXPECT_EQ(envelope(app, Json{{"envelope", head}}), shell::Reply(Json(nullptr)));
    std::string at_limit = head + std::string(max_record_bytes - head.size(), '\n');
    EXPECT_EQ(envelope(app, Json{{"envelope", at_limit}}), shell::Reply(Json(nullptr)));
    EXPECT_EQ(envelope(app, Json{{"envelope", at_limit + "\n"}}),
              shell::Reply(tl::unexpected(
                  std::string("envelope refused: 1048577 bytes is more than the 1048576 bytes a page may hand over"))));

    EXPECT_EQ(breadcrumb(app, Json{{"breadcrumb", Json{{"message", "m"}}}}), shell::Reply(Json(nullptr)));
    const Json big{{"breadcrumb", Json{{"message", std::string(max_record_bytes, 'x')}}}};
    EXPECT_THAT(breadcrumb(app, big).error(), testing::StartsWith("breadcrumb refused: "));

    client.close();
}

TEST(CrashPlugin, MalformedArgumentsAreRefused) {
    shell::Hooks hooks;
    const auto client = quiet_client();
    shell::crash_plugin::install(hooks, client);
    fakes::FakeApp app{"/nonexistent"};
    const auto& envelope = hooks.plugins.at("crash:envelope");
    const auto& breadcrumb = hooks.plugins.at("crash:breadcrumb");
    EXPECT_THAT(envelope(app, Json::object()).error(), testing::StartsWith("invalid args `envelope`"));
    EXPECT_THAT(envelope(app, Json{{"envelope", 3}}).error(), testing::StartsWith("invalid args `envelope`"));
    EXPECT_THAT(envelope(app, Json{{"envelope", "not an envelope"}}).error(),
                testing::StartsWith("the envelope does not parse"));
    EXPECT_THAT(breadcrumb(app, Json{{"breadcrumb", "text"}}).error(),
                testing::StartsWith("invalid args `breadcrumb`"));
    client.close();
}

} // namespace
