// A window closed and destroyed while events and command answers are still on their way, under Xvfb with the
// real shell and front end: nothing reaches the closed window afterwards, and the window that stays gets all.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"
#include "support/gtk_main.hpp"
#include "support/temp_home.hpp"
#include "support/test_windows.hpp"
#include "support/xvfb.hpp"

namespace {

using json_io::Json;
using std::chrono::milliseconds;

// Every page holds two calls open, listens to the burst, and reports each event it gets and each held call
// that was answered. The label is the bridge's, which the shell gave the page.
constexpr const char* page_script = R"JS(
(() => {
  const bridge = window.__QUILLORBANT__;
  const report = (command, args) => bridge.invoke(command, Object.assign({ window: bridge.label }, args));
  for (let i = 0; i < 2; i++) {
    report("hold_answer", {}).then(() => report("answered", {}), () => {});
  }
  bridge.listen("test:burst", (e) => { report("saw_event", { seq: e.payload.seq }).catch(() => {}); })
    .then(() => report("listening", {}));
})();
)JS";

app_context::AppContext test_context() {
    app_context::AppContext context;
    context.identity = {"Quillorbant Test", "0.0.0", "org.quillorbant.teardown-test"};
    context.package.short_name = "quillorbant-teardown-test";
    context.windows = {test_support::window_definition("main", 0), test_support::window_definition("overlay", 400)};
    for (const char* key : {"event:listen", "hold_answer", "answered", "saw_event", "listening"}) {
        context.access.allowed[key] = {"main", "overlay"};
    }
    context.assets = embedded_assets::table();
    return context;
}

struct PerWindow {
    int listening = 0;
    int held = 0;
    int answered = 0;
    std::vector<std::uint64_t> seen;
    int calls_after_close = 0; // any call from the page after its window was destroyed
};

TEST(WindowTeardownTest, AWindowDestroyedWithEventsAndAnswersInFlightRunsNothingAfterwards) {
    const std::string display = test_support::shared_xvfb().display();
    test_support::TempHome home;
    setenv("HOME", home.path().c_str(), 1);
    for (const char* dir : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
        unsetenv(dir);
    }
    test_support::init_gtk(display);

    // First, so that it goes last: its runtime's threads wait for the held answers to be released.
    std::unique_ptr<shell::App> app;
    std::map<std::string, PerWindow> windows;
    bool main_closed = false;
    bool main_focused = false;
    int hooks_on_gone_window = 0;
    std::map<std::string, int> loaded; // each window's finished page loads
    std::promise<void> release_held;
    std::shared_future<void> released = release_held.get_future().share();

    shell::Hooks hooks;
    hooks.page_scripts = {page_script};
    hooks.window_event = [&](shell::Window& window, shell::WindowEvent& e) {
        main_focused = main_focused || (window.label() == "main" && e.kind == shell::WindowEventKind::Focused);
        loaded[window.label()] += e.kind == shell::WindowEventKind::Loaded ? 1 : 0;
        // A hook on a window that is no longer the application's runs on one that is half destroyed.
        if (app && app->window(window.label()) != &window) {
            ++hooks_on_gone_window;
        }
    };
    hooks.dispatch = [&](shell::CommandRequest request) {
        const auto label = json_io::string_field(request.args, "window");
        PerWindow& from = windows[label ? *label : ""];
        if (label && *label == "main" && main_closed) {
            ++from.calls_after_close;
        }
        if (request.command == "hold_answer") {
            ++from.held;
            // Answered from a task of the runtime once the main window is gone.
            request.app->runtime().spawn("held answer", [respond = request.respond, released] {
                released.wait();
                respond(Json("late"));
            });
            return true;
        }
        if (request.command == "saw_event") {
            from.seen.push_back(json_io::u64_field(request.args, "seq").value_or(0));
        } else if (request.command == "answered") {
            ++from.answered;
        } else if (request.command == "listening") {
            ++from.listening;
        } else {
            return false;
        }
        request.respond(Json(nullptr));
        return true;
    };

    auto built = shell::App::build(test_context(), std::move(hooks), {});
    ASSERT_TRUE(built) << built.error();
    app = std::move(*built);
    app->start();
    ASSERT_TRUE(test_support::pump_until(
        [&] {
            return windows["main"].listening == 1 && windows["overlay"].listening == 1 && windows["main"].held == 2 &&
                   windows["overlay"].held == 2;
        },
        milliseconds(60'000)));

    test_support::pump_until([&] { return loaded["main"] > 0 && loaded["overlay"] > 0; }, milliseconds(60'000));
    EXPECT_EQ(loaded, (std::map<std::string, int>{{"main", 1}, {"overlay", 1}})) << "one finished load per page";

    // The window to close has the focus, when the display gives it: destroying it then takes the focus away.
    app->window("main")->focus();
    test_support::pump_until([&] { return main_focused; }, milliseconds(5'000));

    // The content manager that carries the page's messages can outlive its window (the web view keeps it
    // until WebKit lets the view go): a handler left on it would run on a destroyed window.
    glib::Object<WebKitUserContentManager> main_messages;
    const shell::Window* gone_window = nullptr;
    // Half the burst, then the close, then the rest: one drain of the queue delivers the first half (their
    // calls into both pages are still running when the close comes), destroys the window, and delivers the
    // rest to the window that stays.
    constexpr std::uint64_t burst = 400;
    for (std::uint64_t seq = 0; seq < burst; ++seq) {
        if (seq == burst / 2) {
            shell::post([&] {
                if (shell::Window* main = app->window("main")) {
                    gone_window = main;
                    main_messages = glib::share(webkit_web_view_get_user_content_manager(main->view()));
                    main->request_close(); // no hook prevents it
                }
                main_closed = app->window("main") == nullptr;
            });
        }
        ASSERT_TRUE(app->emit("test:burst", Json{{"seq", seq}}));
    }
    ASSERT_TRUE(test_support::pump_until([&] { return main_closed; }, milliseconds(60'000)));
    release_held.set_value();

    // The answers of the main window's held calls go to a page that is gone; the overlay's arrive.
    ASSERT_TRUE(test_support::pump_until(
        [&] { return windows["overlay"].seen.size() == burst && windows["overlay"].answered == 2; },
        milliseconds(60'000)));
    test_support::pump_pending();

    EXPECT_EQ(app->window("main"), nullptr);
    ASSERT_TRUE(main_messages);
    EXPECT_EQ(g_signal_handler_find(main_messages.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                    const_cast<shell::Window*>(gone_window)),
              0u)
        << "a handler of the destroyed window is still connected";
    EXPECT_NE(app->window("overlay"), nullptr);
    EXPECT_EQ(hooks_on_gone_window, 0);
    EXPECT_EQ(windows["main"].calls_after_close, 0);
    EXPECT_EQ(windows["main"].answered, 0);
    for (const auto seq : windows["main"].seen) {
        EXPECT_LT(seq, burst / 2) << "an event emitted after the close reached the closed window";
    }
    std::vector<std::uint64_t> in_order(burst);
    for (std::uint64_t seq = 0; seq < burst; ++seq) {
        in_order[seq] = seq;
    }
    EXPECT_EQ(windows["overlay"].seen, in_order);
    EXPECT_EQ(windows["overlay"].calls_after_close, 0);

    // The rest of the shell goes too: the last window, then the web context.
    app.reset();
    test_support::pump_pending();
}

} // namespace
