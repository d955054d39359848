// How long the main loop stops answering while a page asks for something hostile: the real shell with the real
// command table and file-system plug-in under a private Xvfb, two windows on the embedded front end. The
// overlay's page pings the core every 5 ms; the main page runs each case three times: "get_settings" with a
// FIFO at "settings.json", "get_settings" with a 200 MB "settings.json", "save_vocabulary" with 50,000
// distinct terms, and "fs:read_text_file" on a FIFO. A ping's answer time counts when it overlaps a case.
// Prints one line per case, then last "main_thread_stall_ms: max M".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <glib.h>

#include "config/app_context.hpp"
#include "lib.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/fs_plugin.hpp"
#include "shell/shell.hpp"
#include "support/gtk_main.hpp"
#include "support/temp_home.hpp"
#include "support/test_windows.hpp"
#include "support/xvfb.hpp"

namespace {

using json_io::Json;
namespace fs = std::filesystem;

constexpr const char* page_script = R"JS(
(() => {
  const bridge = window.__QUILLORBANT__;
  if (bridge.label === "overlay") {
    setInterval(() => {
      const sent = performance.timeOrigin + performance.now();
      const start = performance.now();
      bridge.invoke("ping", {}).then(() => bridge.invoke("pong", { sent, rtt: performance.now() - start }));
    }, 5);
    return;
  }
  document.addEventListener("DOMContentLoaded", async () => {
    await new Promise((r) => setTimeout(r, 2000)); // the pings are running
    // Each message is written before its case begins: the pages share one web process, and the time the page
    // takes to serialise 50,000 terms is the page's own, not the main loop's.
    const channel = window.__QUILLORBANT_CHANNEL__;
    const terms = Array.from({ length: 50000 }, (_, i) => "term" + i);
    const cases = [
      ["fifo_settings", "get_settings", () => ({})],
      ["huge_settings", "get_settings", () => ({})],
      ["vocab_50000", "save_vocabulary", () => ({ terms })],
      ["fifo_plugin", "fs:read_text_file", (path) => ({ path })],
    ];
    for (let round = 0; round < 3; round++) {
      for (const [name, command, args] of cases) {
        const path = await bridge.invoke("prepare", { case: name });
        const message = JSON.stringify({ kind: "invoke", command, args: args(path) });
        await bridge.invoke("begin", {});
        // The answer is the envelope's text, as the bridge reads it.
        const answer = await channel.postMessage(message);
        await bridge.invoke("end", { case: name, answer });
      }
    }
    await bridge.invoke("finished", {});
  });
})();
)JS";

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Span {
    std::string name;
    double begin = 0;
    double end = 0;
};

struct Ping {
    double sent = 0;
    double rtt = 0;
};

// Makes the file state of one case in the data directory; returns the path the case reads.
std::string prepare(const fs::path& data, const std::string& name) {
    fs::remove_all(data);
    fs::create_directories(data);
    if (name == "fifo_settings") {
        ::mkfifo((data / "settings.json").c_str(), 0600);
    } else if (name == "huge_settings") {
        std::ofstream out(data / "settings.json", std::ios::binary);
        out << "{\"active_model\": \"" << std::string(200u << 20, 'a') << "\"}";
    } else if (name == "fifo_plugin") {
        ::mkfifo((data / "pipe").c_str(), 0600);
    }
    return (data / "pipe").string();
}

} // namespace

int main() {
    const std::string display = test_support::shared_xvfb().display();
    test_support::TempHome home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_CONFIG_HOME");
    test_support::init_gtk(display);
    const fs::path data = home.path() / "data" / "com.dorvane.quillorbant";

    app_context::AppContext context;
    context.identity = {"Quillorbant Bench", "0.0.0", "com.dorvane.quillorbant"};
    context.package.short_name = "quillorbant-hostile-bench";
    context.windows = {test_support::window_definition("main", 0), test_support::window_definition("overlay", 400)};
    for (const char* key : {"ping", "pong", "prepare", "begin", "end", "finished", "get_settings", "save_vocabulary",
                            "fs:read_text_file"}) {
        context.access.allowed[key] = {"main", "overlay"};
    }
    context.assets = embedded_assets::table();

    std::vector<Span> spans;
    std::vector<Ping> pings;
    bool finished = false;
    shell::Hooks hooks;
    hooks.page_scripts = {page_script};
    hooks.plugins = shell::fs_plugin::handlers();
    hooks.dispatch = [&](shell::CommandRequest request) {
        const auto& c = request.command;
        if (c == "ping") {
            request.respond(Json(nullptr));
        } else if (c == "pong") {
            pings.push_back({json_io::f64_field(request.args, "sent").value_or(0),
                             json_io::f64_field(request.args, "rtt").value_or(0)});
            request.respond(Json(nullptr));
        } else if (c == "prepare") {
            // Off the main thread: writing 200 MB is no part of any case.
            std::thread([&data, request] {
                request.respond(Json(prepare(data, json_io::string_field(request.args, "case").value_or(""))));
            }).detach();
        } else if (c == "begin") {
            spans.push_back({"", epoch_ms(), 0});
            request.respond(Json(nullptr));
        } else if (c == "end") {
            spans.back().end = epoch_ms();
            spans.back().name = json_io::string_field(request.args, "case").value_or("");
            std::printf("%s: %s\n", spans.back().name.c_str(),
                        json_io::string_field(request.args, "answer").value_or("").substr(0, 80).c_str());
            request.respond(Json(nullptr));
        } else if (c == "finished") {
            finished = true;
            request.respond(Json(nullptr));
        } else {
            return quillorbant::dispatch_command(std::move(request));
        }
        return true;
    };
    auto built = shell::App::build(std::move(context), std::move(hooks), {});
    if (!built) {
        std::fprintf(stderr, "the shell did not start: %s\n", built.error().c_str());
        return 1;
    }
    std::unique_ptr<shell::App> app = std::move(*built);
    // The main loop's own view: a tick every 2 ms, and the gaps between ticks. Where the page's pings wait
    // longer than the loop stalls, the time is spent in the shared web process or in the engine's delivery.
    std::vector<double> ticks;
    const auto tick = [](gpointer data) -> gboolean {
        static_cast<std::vector<double>*>(data)->push_back(epoch_ms());
        return G_SOURCE_CONTINUE;
    };
    const guint ticker = g_timeout_add(2, tick, &ticks);
    app->start();
    if (!test_support::pump_until([&] { return finished; }, std::chrono::minutes(5))) {
        std::fprintf(stderr, "the cases did not finish\n");
        return 1;
    }
    test_support::pump_until([] { return false; }, std::chrono::milliseconds(500)); // the last pongs

    g_source_remove(ticker);

    std::map<std::string, std::pair<double, double>> worst; // ping, loop gap
    for (const auto& span : spans) {
        auto& [ping, gap] = worst[span.name];
        for (const auto& p : pings) {
            if (p.sent <= span.end && p.sent + p.rtt >= span.begin) {
                ping = std::max(ping, p.rtt);
            }
        }
        for (std::size_t i = 1; i < ticks.size(); ++i) {
            if (ticks[i - 1] <= span.end && ticks[i] >= span.begin) {
                gap = std::max(gap, ticks[i] - ticks[i - 1]);
            }
        }
    }
    double overall = 0;
    for (const auto& [name, w] : worst) {
        std::printf("%s: longest unanswered ping %.1f ms, longest main-loop gap %.1f ms\n", name.c_str(), w.first,
                    w.second);
        overall = std::max(overall, w.first);
    }
    std::printf("pings answered: %zu\n", pings.size());
    std::printf("main_thread_stall_ms: max %.1f\n", overall);
    std::fflush(stdout);
    app.reset();
    test_support::pump_pending();
    return 0;
}
