// Time from the call of the paste (modifiers already up) until the text shows in a GTK entry of another process,
// under a private Xvfb, over 20 runs. The 40 ms settle pause after the modifier check and the lookup of the
// focused window's class (also timed alone) are included. Prints last "paste_ms: median M".

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "commands/recording.hpp"
#include "platform/linux/desktop.hpp"
#include "short_run.hpp"
#include "support/gtk_main.hpp"
#include "support/paste_target.hpp"
#include "support/temp_home.hpp"
#include "support/xvfb.hpp"

namespace {

using std::chrono::milliseconds;

// One paste of `text`; the milliseconds until the entry showed it, or a negative value when it never did.
double timed_paste(const AppHandle& app, test_support::PasteTarget& target, const std::string& text) {
    target.send("clear");
    if (!target.wait_line([](const std::string& l) { return l == "cleared"; }, milliseconds(5'000))) {
        return -1;
    }
    std::atomic<bool> failed = false;
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] { failed = !commands::recording::paste_on_main_thread(app, text); });
    auto shown = target.wait_text(text, milliseconds(5'000), test_support::pump_pending);
    test_support::pump_pending();
    worker.join();
    if (!shown || failed) {
        return -1;
    }
    return std::chrono::duration<double, std::milli>(shown->at - start).count();
}

} // namespace

int main() {
    try {
        test_support::Xvfb xvfb;
        test_support::init_gtk(xvfb.display());
        test_support::TempHome home;
        test_support::GtkTestApp app(home.path());
        const auto desktop =
            std::make_shared<platform::Desktop>(platform::make_linux_desktop({.display = xvfb.display()}));
        app.managed().manage(desktop);
        test_support::PasteTarget target(xvfb.display());
        if (!target.wait_line([](const std::string& l) { return l == "focus"; }, milliseconds(15'000))) {
            std::fprintf(stderr, "paste_latency: the target window never got focus\n");
            return 1;
        }
        timed_paste(app, target, "warm-up"); // first use maps keys and opens connections

        std::vector<double> lookups;
        for (int i = 0; i < bench::full_or_short(200, 2); ++i) {
            const auto start = std::chrono::steady_clock::now();
            const auto found = desktop->keyboard->focused_window();
            lookups.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (!found || found->instance != "paste_target") {
                std::fprintf(stderr, "paste_latency: the focused window is not the target\n");
                return 1;
            }
        }
        std::sort(lookups.begin(), lookups.end());
        std::printf("class_lookup_ms: median %.3f max %.3f (%zu lookups)\n", lookups[lookups.size() / 2],
                    lookups.back(), lookups.size());

        const int count = bench::full_or_short(20, 2);
        std::vector<double> runs;
        for (int i = 0; i < count; ++i) {
            const double ms = timed_paste(app, target, fmt::format("run {} — ✓", i));
            if (ms < 0) {
                std::fprintf(stderr, "paste_latency: run %d never arrived\n", i);
                return 1;
            }
            runs.push_back(ms);
        }
        std::sort(runs.begin(), runs.end());
        const double median = (runs[runs.size() / 2 - 1] + runs[runs.size() / 2]) / 2;
        std::printf("paste_ms: min %.1f max %.1f (%d runs)\n", runs.front(), runs.back(), count);
        std::printf("paste_ms: median %.1f\n", median);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "paste_latency: %s\n", e.what());
        return 1;
    }
}
