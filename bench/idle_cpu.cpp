// Idle benchmark: starts the application without a speech model under a private Xvfb, waits until its overlay
// is on screen, lets it settle for 5 s, then measures the CPU time of its whole process tree (the application,
// its web and network processes) over 30 s while the overlay is shown and its hover poll runs. Alongside, a
// thread of the benchmark only sleeps 40 ms in a loop: what one bare wake-up at the poll's rate costs on this
// machine, the floor under any 25 Hz poll. Prints the time of each process and that reference, then last
// "idle_cpu_pct: P", the tree's CPU time as a percentage of one core.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_process.hpp"
#include "short_run.hpp"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const auto settle = bench::full_or_short<std::chrono::seconds>(5s, 1s);
const auto window = bench::full_or_short<std::chrono::seconds>(30s, 2s);

bool overlay_shown(Display* display) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    bool shown = false;
    for (unsigned i = 0; i < count && !shown; ++i) {
        XClassHint hint{};
        if (!XGetClassHint(display, children[i], &hint)) {
            continue;
        }
        const bool ours = hint.res_name && std::string(hint.res_name) == "quillorbant";
        XFree(hint.res_name);
        XFree(hint.res_class);
        XWindowAttributes a;
        shown = ours && XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable && a.width == 128 &&
                a.height == 40;
    }
    if (children) {
        XFree(children);
    }
    return shown;
}

struct Usage {
    std::string name;
    long ticks = 0; // user and system time of the process and of its reaped children
};

std::map<pid_t, Usage> usage_of(pid_t root) {
    std::map<pid_t, Usage> usage;
    for (pid_t pid : bench::tree_of(root)) {
        const auto fields = bench::stat_fields(pid);
        if (fields.size() < 15) {
            continue;
        }
        // utime, stime, cutime and cstime: fields 14 to 17 of the file, counted from the pid.
        long ticks = 0;
        for (int i = 11; i <= 14; ++i) {
            ticks += std::stol(fields[static_cast<std::size_t>(i)]);
        }
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        usage[pid] = {name, ticks};
    }
    return usage;
}

int ignore_x_errors(Display*, XErrorEvent*) {
    return 0; // windows come and go while they are looked at
}

} // namespace

// idle_cpu [application] : another build of the application may be named in place of this build's.
int main(int argc, char** argv) {
    const std::string app_path = argc > 1 ? argv[1] : QUILLORBANT_APP_PATH;
    XSetErrorHandler(ignore_x_errors);
    const auto [xvfb, display_name] = bench::start_xvfb();
    Display* display = bench::open_display(display_name);
    const auto [home, env] = bench::make_home(display_name);

    const pid_t app = bench::spawn({app_path}, env);
    const auto started = Clock::now();
    while (!overlay_shown(display)) {
        if (Clock::now() - started > 30s || waitpid(app, nullptr, WNOHANG) == app) {
            std::printf("the overlay did not appear\n");
            kill(app, SIGKILL);
            return 1;
        }
        std::this_thread::sleep_for(20ms);
    }
    XCloseDisplay(display); // our own connection stays quiet while we measure
    std::this_thread::sleep_for(settle);

    const auto before = usage_of(app);
    const auto from = Clock::now();
    double sleeper_seconds = 0;
    std::thread sleeper([&] {
        for (auto until = Clock::now() + window; Clock::now() < until;) {
            std::this_thread::sleep_for(40ms);
        }
        timespec used{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        sleeper_seconds = static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
    });
    std::this_thread::sleep_for(window);
    const auto after = usage_of(app);
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    sleeper.join();

    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    double total = 0;
    for (const auto& [pid, now] : after) {
        const auto then = before.find(pid);
        const long used = now.ticks - (then == before.end() ? 0 : then->second.ticks);
        total += static_cast<double>(used) * tick;
        std::printf("%-20s pid %-7d %.2f s\n", now.name.c_str(), pid, static_cast<double>(used) * tick);
    }
    kill(app, SIGTERM);
    waitpid(app, nullptr, 0);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    std::error_code ec;
    bench::fs::remove_all(home, ec);

    std::printf("reference: a thread that only sleeps 40 ms in a loop uses %.3f %% of a core here\n",
                100.0 * sleeper_seconds / seconds);
    std::printf("idle_cpu_pct: %.3f\n", 100.0 * total / seconds);
    return 0;
}
