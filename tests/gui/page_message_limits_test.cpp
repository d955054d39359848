// Messages from a hostile page through the real shell under Xvfb: nesting at the reader's limit and far past it,
// for command arguments and event payloads, from both windows; arguments the bridge cannot serialise; and a
// message large enough to be read off the main thread, which keeps its place among the calls after it.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "config/app_context.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/shell.hpp"
#include "support/gtk_main.hpp"
#include "support/temp_home.hpp"
#include "support/test_windows.hpp"
#include "support/xvfb.hpp"

namespace {

using json_io::Json;
using std::chrono::milliseconds;

// Every page posts each case on the raw channel (or through the bridge) and reports what came back, in order.
constexpr const char* page_script = R"JS(
(() => {
  const bridge = window.__QUILLORBANT__;
  const channel = window.__QUILLORBANT_CHANNEL__;
  const nest = (depth) => "[".repeat(depth) + "0" + "]".repeat(depth);
  const invoke = (depth) => `{"kind":"invoke","command":"echo","args":${nest(depth)}}`;
  const emit = (depth) => JSON.stringify({ kind: "emit", event: "test:deep", payload: nest(depth) });
  // Every answer is the envelope's text.
  const raw = (text) => () => channel.postMessage(text);
  const cycle = {};
  cycle.self = cycle;
  let deep = {};
  for (let i = 0; i < 100000; i++) deep = { d: deep };
  const unserialisable = [{ n: 1n }, cycle, deep];
  const through = (call) => () => {
    try {
      return call().then(() => "resolved", (e) => "rejected with a " + typeof e);
    } catch (e) {
      return Promise.resolve("threw");
    }
  };
  const cases = [
    raw(invoke(127)), raw(invoke(128)), raw(invoke(50000)),
    raw(emit(128)), raw(emit(129)), raw(emit(70000)),
    ...unserialisable.map((args) => through(() => bridge.invoke("echo", args))),
    ...unserialisable.map((payload) => through(() => bridge.emit("test:deep", payload))),
  ];
  document.addEventListener("DOMContentLoaded", async () => {
    for (let i = 0; i < cases.length; i++) {
      let answer;
      try {
        answer = await cases[i]();
      } catch (e) {
        answer = "failed: " + String(e);
      }
      await bridge.invoke("report", { window: bridge.label, index: i, answer });
    }
  });
})();
)JS";

// The main page makes three calls at once, the first of them a megabyte long.
constexpr const char* ordered_script = R"JS(
(() => {
  const channel = window.__QUILLORBANT_CHANNEL__;
  const call = (args) => channel.postMessage(JSON.stringify({ kind: "invoke", command: "record", args }));
  document.addEventListener("DOMContentLoaded", () => {
    if (window.__QUILLORBANT__.label !== "main") return;
    call({ n: 1, padding: "x".repeat(1 << 20) });
    call({ n: 2 });
    call({ n: 3 });
  });
})();
)JS";

// Both windows appear in the access table under every command the scripts invoke and under
// event:emit, because both pages get the same script. The labels must stay "main" and "overlay":
// the pages report them and the tests look answers up by them.
app_context::AppContext test_context() {
    app_context::AppContext context;
    context.identity = {"Quillorbant Test", "0.0.0", "org.quillorbant.message-limits-test"};
    context.package.short_name = "quillorbant-message-limits-test";
    context.windows = {test_support::window_definition("main", 0), test_support::window_definition("overlay", 400)};
    for (const char* key : {"event:emit", "echo", "report", "record"}) {
        context.access.allowed[key] = {"main", "overlay"};
    }
    context.assets = embedded_assets::table();
    return context;
}

// With the XDG variables unset, the data, cache and config directories fall back to their defaults
// under HOME, which is now the temporary one. The tests call this before GTK starts and the app is
// built, because GLib remembers these directories once it has looked them up.
void use_temporary_home(const test_support::TempHome& home) {
    setenv("HOME", home.path().c_str(), 1);
    for (const char* dir : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
        unsetenv(dir);
    }
}

// The shell on the test's two windows, started; null, with the failure recorded, when it cannot be built.
std::unique_ptr<shell::App> start_app(shell::Hooks hooks) {
    auto built = shell::App::build(test_context(), std::move(hooks), {});
    if (!built) {
        // A fatal ASSERT can only be used in a function returning void, so the failure is recorded
        // here and the caller asserts on the null pointer.
        ADD_FAILURE() << built.error();
        return nullptr;
    }
    (*built)->start();
    return std::move(*built);
}

// Builds the same text as the page's own `nest`: depth 2 gives "[[0]]". An echoed value can
// therefore be compared byte for byte.
std::string nest(std::size_t depth) {
    return std::string(depth, '[') + "0" + std::string(depth, ']');
}

TEST(PageMessageLimitsTest, DeepNestingIsRefusedAndUnserialisableArgumentsRejectFromBothWindows) {
    const std::string display = test_support::shared_xvfb().display();
    test_support::TempHome home;
    use_temporary_home(home);
    test_support::init_gtk(display);

    // The limit counts every level of the text being read. Command arguments sit inside the
    // envelope object, which takes one level: 127 arrays make 128 and pass, 128 make 129 and fail.
    // An event payload travels as a string and is read by itself, so 128 arrays pass and 129 fail.
    const std::string too_deep = "nested deeper than 128 levels";
    // The order is that of `cases` in the page script, and the two lists must change together:
    // three raw invokes, three raw emits, then the BigInt, the cycle and the 100,000-deep object,
    // first as command arguments and then as event payloads. For those six the bridge has to
    // return a promise rejected with a string; an exception thrown straight from the call would be
    // reported as "threw".
    const std::vector<std::string> expected = {
        R"({"ok":true,"value":)" + nest(127) + "}",
        R"({"ok":false,"error":"malformed message from the page: )" + too_deep + "\"}",
        R"({"ok":false,"error":"malformed message from the page: )" + too_deep + "\"}",
        R"({"ok":true,"value":null})",
        R"({"ok":false,"error":"invalid event payload: )" + too_deep + "\"}",
        R"({"ok":false,"error":"invalid event payload: )" + too_deep + "\"}",
        "rejected with a string",
        "rejected with a string",
        "rejected with a string",
        "rejected with a string",
        "rejected with a string",
        "rejected with a string",
    };
    // One list per window, since the two pages' reports may interleave. Within a window, the page
    // awaits each report before starting the next case, so position in the list equals the case
    // index.
    std::map<std::string, std::vector<std::string>> answers;

    shell::Hooks hooks;
    hooks.page_scripts = {page_script};
    hooks.dispatch = [&](shell::CommandRequest request) {
        if (request.command == "echo") {
            // The arguments go back unchanged, so the 127-level case also sends a deeply nested
            // value from the shell to the page.
            request.respond(request.args);
            return true;
        }
        if (request.command != "report") {
            return false;
        }
        const auto label = json_io::string_field(request.args, "window");
        const auto answer = json_io::string_field(request.args, "answer");
        // A report without an answer still takes its place in the list, which keeps the later
        // answers level with their expected entries.
        answers[label.value_or("")].push_back(answer.value_or("(no answer)"));
        // The page awaits this reply; without it the page would stop after its first case.
        request.respond(Json(nullptr));
        return true;
    };
    std::unique_ptr<shell::App> app = start_app(std::move(hooks));
    ASSERT_TRUE(app);
    // Both lists must be full before comparing. The long timeout leaves room for two pages to load
    // and work through cases as deep as 100,000 levels.
    ASSERT_TRUE(test_support::pump_until(
        [&] { return answers["main"].size() == expected.size() && answers["overlay"].size() == expected.size(); },
        milliseconds(120'000)));
    for (const char* label : {"main", "overlay"}) {
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Not fatal, so one run shows every case that differs, with its window and index.
            EXPECT_EQ(answers[label][i], expected[i]) << label << " case " << i;
        }
    }
    // The app goes while `answers` and the temporary home still exist, since its dispatch hook
    // refers to `answers`. Pumping afterwards runs whatever the teardown left on the main loop.
    app.reset();
    test_support::pump_pending();
}

TEST(PageMessageLimitsTest, ALargeMessageReadAsideRunsBeforeTheCallsMadeAfterIt) {
    const std::string display = test_support::shared_xvfb().display();
    test_support::TempHome home;
    use_temporary_home(home);
    test_support::init_gtk(display);

    std::vector<std::uint64_t> order;
    shell::Hooks hooks;
    hooks.page_scripts = {ordered_script};
    hooks.dispatch = [&](shell::CommandRequest request) {
        if (request.command != "record") {
            return false;
        }
        // Calls are noted in the order they reach dispatch. The first carries 1 << 20 = 1,048,576
        // characters of padding, so if the small calls overtook it the list would start with 2. A
        // missing number becomes 0, which matches no expected entry.
        order.push_back(json_io::u64_field(request.args, "n").value_or(0));
        request.respond(Json(nullptr));
        return true;
    };
    std::unique_ptr<shell::App> app = start_app(std::move(hooks));
    ASSERT_TRUE(app);
    // Waits for the count alone, so that a wrong order ends the wait too and is then shown by the
    // comparison.
    ASSERT_TRUE(test_support::pump_until([&] { return order.size() == 3; }, milliseconds(60'000)));
    EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 2, 3}));
    app.reset();
    test_support::pump_pending();
}

} // namespace
