// Answers given after the page's message handler has returned, through the real shell and engine under Xvfb.
// WebKit turns every answer into a value of its own shared JavaScript context, which it drops after ten idle
// seconds and makes anew on the next message; a late answer must survive both that and many answers in flight.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "config/app_context.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"
#include "support/gtk_main.hpp"
#include "support/temp_home.hpp"
#include "support/test_windows.hpp"
#include "support/xvfb.hpp"

namespace {

using json_io::Json;
using std::chrono::milliseconds;

// Each round sends its calls all at once, checks every answer against the text it asked for and reports the
// count of right answers.
constexpr const char* page_script = R"JS(
(() => {
  const bridge = window.__QUILLORBANT__;
  window.__lateRound = async (round, calls) => {
    const texts = Array.from({ length: calls }, (_, i) => `round ${round} call ${i} ` + "é".repeat(i % 7));
    let right = 0;
    const answers = await Promise.allSettled(texts.map((text) => bridge.invoke("late", { text })));
    answers.forEach((a, i) => {
      if (a.status === "fulfilled" && a.value === texts[i]) right++;
    });
    const failed = await bridge.invoke("late_fails", {}).then(() => "resolved", (e) => String(e));
    await bridge.invoke("report", { round, right, failed });
  };
  document.addEventListener("DOMContentLoaded", () => bridge.invoke("report", { round: -1, right: 0, failed: "" }));
})();
)JS";

app_context::AppContext test_context() {
    app_context::AppContext context;
    context.identity = {"Quillorbant Test", "0.0.0", "org.quillorbant.late-reply-test"};
    context.package.short_name = "quillorbant-late-reply-test";
    context.windows = {test_support::window_definition("main", 0)};
    for (const char* key : {"late", "late_fails", "report"}) {
        context.access.allowed[key] = {"main"};
    }
    context.assets = embedded_assets::table();
    return context;
}

struct Report {
    int round = 0;
    int right = 0;
    std::string failed;
};

TEST(LateReplyTest, ManyLateAnswersAcrossTheEnginesIdleTeardownAllArriveIntact) {
    const std::string display = test_support::shared_xvfb().display();
    test_support::TempHome home;
    setenv("HOME", home.path().c_str(), 1);
    test_support::init_gtk(display);

    std::vector<Report> reports;
    shell::Hooks hooks;
    hooks.page_scripts = {page_script};
    hooks.dispatch = [&](shell::CommandRequest request) {
        if (request.command == "late" || request.command == "late_fails") {
            // Answered from a later turn of the main loop, after the handler that received the call is gone.
            shell::post([request = std::move(request)] {
                if (request.command == "late") {
                    request.respond(Json(json_io::string_field(request.args, "text").value_or("")));
                } else {
                    request.respond(tl::unexpected(std::string("a late failure")));
                }
            });
            return true;
        }
        if (request.command != "report") {
            return false;
        }
        reports.push_back({static_cast<int>(json_io::f64_field(request.args, "round").value_or(-2)),
                           static_cast<int>(json_io::f64_field(request.args, "right").value_or(-1)),
                           json_io::string_field(request.args, "failed").value_or("")});
        request.respond(Json(nullptr));
        return true;
    };
    auto built = shell::App::build(test_context(), std::move(hooks), {});
    ASSERT_TRUE(built) << built.error();
    std::unique_ptr<shell::App> app = std::move(*built);
    app->start();
    ASSERT_TRUE(test_support::pump_until([&] { return !reports.empty(); }, milliseconds(60'000)));

    constexpr int calls = 1500;
    constexpr int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        const std::string script = "window.__lateRound(" + std::to_string(round) + ", " + std::to_string(calls) + ")";
        webkit_web_view_evaluate_javascript(app->window("main")->view(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
        ASSERT_TRUE(test_support::pump_until([&] { return reports.size() == static_cast<std::size_t>(round) + 2; },
                                             milliseconds(120'000)))
            << "round " << round;
        EXPECT_EQ(reports.back().round, round);
        EXPECT_EQ(reports.back().right, calls) << "round " << round;
        EXPECT_EQ(reports.back().failed, "a late failure") << "round " << round;
        // Quiet for longer than the engine keeps its shared context: the next round meets a new one, and the
        // old one, with everything the answers left in it, is torn down meanwhile.
        if (round + 1 < rounds) {
            test_support::pump_until([] { return false; }, milliseconds(11'500));
        }
    }
    app.reset();
    test_support::pump_pending();
}

} // namespace
