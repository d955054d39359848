// Idle benchmark: starts the application without a speech model under a private Xvfb, waits until its overlay
// is on screen, closes its main window as a user does who leaves it running all day (the close hides it), lets
// it settle for 5 s, then measures the CPU time of its whole process tree (the application, its web and
// network processes) over 30 s while the overlay is shown. Alongside, in the same Xvfb and the same 30 s, the
// platform floor (bench/floor.cpp: two bare WebKitGTK windows) idles as the reference. Prints the time of each
// process and of each thread that used any, the floor's, then last "idle_cpu_pct: P", the application tree's
// CPU time as a percentage of one core.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// The top-level window of `res_name` with that size, or 0.
Window find_window(Display* display, const char* res_name, int width, int height, bool viewable) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XClassHint hint{};
        if (!XGetClassHint(display, children[i], &hint)) {
            continue;
        }
        const bool ours = hint.res_name && std::string(hint.res_name) == res_name;
        XFree(hint.res_name);
        XFree(hint.res_class);
        XWindowAttributes a;
        if (ours && XGetWindowAttributes(display, children[i], &a) && (a.map_state == IsViewable) == viewable &&
            a.width == width && a.height == height) {
            found = children[i];
        }
    }
    if (children) {
        XFree(children);
    }
    return found;
}

// What a window manager sends when the user closes a window.
void close_window(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// Polls `done` every 20 ms for up to 30 s; false when it never held or `pid` ended.
template <typename Done> bool wait_for(pid_t pid, Done done) {
    for (const auto started = Clock::now(); !done();) {
        if (Clock::now() - started > 30s || waitpid(pid, nullptr, WNOHANG) == pid) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string comm_of(const bench::fs::path& dir) {
    std::ifstream comm(dir / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

struct Thread {
    pid_t pid = 0;
    std::string process;
    std::string name;
    double seconds = 0; // run time on a CPU
};

// Each thread of the tree, by "<pid>/<tid>". The scheduler's own count of nanoseconds on a CPU (schedstat) is
// exact, where the tick-sampled times of stat charge a whole tick to whichever thread the tick caught, which
// dwarfs what an idle thread uses.
std::map<std::string, Thread> threads_of(pid_t root) {
    std::map<std::string, Thread> threads;
    for (pid_t pid : bench::tree_of(root)) {
        const bench::fs::path dir = "/proc/" + std::to_string(pid);
        const std::string process = comm_of(dir);
        std::error_code ec;
        for (const auto& task : bench::fs::directory_iterator(dir / "task", ec)) {
            std::ifstream schedstat(task.path() / "schedstat");
            double ns = 0;
            if (schedstat >> ns) {
                threads[std::to_string(pid) + "/" + task.path().filename().string()] = {pid, process,
                                                                                        comm_of(task.path()), ns / 1e9};
            }
        }
    }
    return threads;
}

// CPU seconds of the tree between the two readings, from the threads alive at the second (one that ended in
// between is missed, a new one counts whole); prints each process and, with `each_thread`, its busy threads.
double report(const std::map<std::string, Thread>& before, const std::map<std::string, Thread>& after,
              bool each_thread) {
    std::map<pid_t, std::pair<std::string, double>> processes;
    std::vector<std::pair<std::string, double>> busy;
    for (const auto& [key, now] : after) {
        const auto then = before.find(key);
        const double used = now.seconds - (then == before.end() ? 0 : then->second.seconds);
        auto& process = processes[now.pid];
        process.first = now.process;
        process.second += used;
        if (used >= 0.0005) {
            busy.emplace_back(now.name + " (" + key + ")", used);
        }
    }
    double total = 0;
    for (const auto& [pid, process] : processes) {
        total += process.second;
        std::printf("%-20s pid %-8d %.3f s\n", process.first.c_str(), pid, process.second);
    }
    if (each_thread) {
        for (const auto& [thread, used] : busy) {
            std::printf("  thread %-30s %.3f s\n", thread.c_str(), used);
        }
    }
    return total;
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
    pid_t floor = -1;
    const auto fail = [&](const char* what) {
        std::printf("%s\n", what);
        for (const pid_t pid : {app, floor, xvfb}) {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        return 1;
    };
    if (!wait_for(app, [&] { return find_window(display, "quillorbant", 128, 40, true) != 0; })) {
        return fail("the overlay did not appear");
    }
    // The page's start-up asks for the focus once it knows the onboarding is done, which shows a closed main
    // window again; so it is closed until it stays closed for the settling time.
    const auto main_shown = [&] { return find_window(display, "quillorbant", 820, 620, true); };
    for (int attempt = 0;; ++attempt) {
        std::this_thread::sleep_for(settle);
        const Window main_window = main_shown();
        if (!main_window) {
            break;
        }
        if (attempt == 5) {
            return fail("the main window did not stay closed");
        }
        close_window(display, main_window);
    }
    floor = bench::spawn({QUILLORBANT_FLOOR_PATH}, env);
    if (!wait_for(floor, [&] { return find_window(display, "quillorbant-floor", 128, 40, true) != 0; })) {
        return fail("the floor's windows did not appear");
    }
    std::this_thread::sleep_for(settle);
    if (main_shown()) {
        return fail("the main window came back");
    }
    XCloseDisplay(display); // our own connection stays quiet while we measure

    const auto app_before = threads_of(app);
    const auto floor_before = threads_of(floor);
    const auto from = Clock::now();
    std::this_thread::sleep_for(window);
    const auto app_after = threads_of(app);
    const auto floor_after = threads_of(floor);
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();

    const double app_seconds = report(app_before, app_after, true);
    const double floor_seconds = report(floor_before, floor_after, false);
    for (const pid_t pid : {app, floor}) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    std::error_code ec;
    bench::fs::remove_all(home, ec);

    std::printf("reference: the floor (two bare WebKitGTK windows) uses %.3f %% of a core here\n",
                100.0 * floor_seconds / seconds);
    std::printf("idle_cpu_pct: %.3f\n", 100.0 * app_seconds / seconds);
    return 0;
}
