// Start-up benchmark: starts the application and the platform floor (bench/floor.cpp: two bare WebKitGTK
// windows with the same web-context settings) alternately under a private Xvfb, each until both of its
// windows are on screen and the main page has painted, then measures the proportional memory (PSS) of each
// process tree after 5 s idle. Prints one line per run, then "bundle_kb: B" (the embedded front end as stored,
// compressed), "pss_mb: M" and last "startup/floor: R" (the application's PSS over the floor's, medians of the
// runs).

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/embedded_assets.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int runs = 3;
constexpr unsigned long page_background = 0x121212; // both main pages paint this colour

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), envp.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0].c_str());
        std::exit(1);
    }
    return pid;
}

// Xvfb on a free display, named through -displayfd.
std::pair<pid_t, std::string> start_xvfb() {
    int fds[2];
    if (pipe(fds) != 0) {
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", fd,  "-noreset",   "-nolisten",
                                     "tcp",           "-screen",    "0", "1280x800x24"};
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        std::exit(1);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    return {pid, ":" + number};
}

std::vector<pid_t> tree_of(pid_t root) {
    std::vector<pid_t> tree = {root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos) {
                continue;
            }
            std::istringstream rest(line.substr(close + 2));
            char state;
            pid_t ppid = 0;
            rest >> state >> ppid;
            if (ppid == tree[i]) {
                tree.push_back(static_cast<pid_t>(std::stol(name)));
            }
        }
    }
    return tree;
}

double pss_mb(pid_t root) {
    long kb = 0;
    for (pid_t pid : tree_of(root)) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(rollup, line);) {
            if (line.rfind("Pss:", 0) == 0) {
                kb += std::stol(line.substr(4));
                break;
            }
        }
    }
    return static_cast<double>(kb) / 1024.0;
}

struct Found {
    bool main_painted = false;
    bool overlay_shown = false;
};

Found look(Display* display, const std::string& res_name) {
    Found found;
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
        XClassHint hint{};
        if (!XGetClassHint(display, children[i], &hint)) {
            continue;
        }
        const bool ours = hint.res_name && res_name == hint.res_name;
        XFree(hint.res_name);
        XFree(hint.res_class);
        XWindowAttributes attributes;
        if (!ours || !XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) {
            continue;
        }
        if (attributes.width == 128 && attributes.height == 40) {
            found.overlay_shown = true;
        } else if (attributes.width == 820 && attributes.height == 620) {
            if (XImage* image = XGetImage(display, children[i], 400, 300, 1, 1, AllPlanes, ZPixmap)) {
                found.main_painted = (XGetPixel(image, 0, 0) & 0xffffff) == page_background;
                XDestroyImage(image);
            }
        }
    }
    if (children) {
        XFree(children);
    }
    return found;
}

struct Run {
    double startup_ms;
    double pss;
};

std::optional<Run> measure(const std::string& what, const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& res_name, Display* display) {
    const auto start = Clock::now();
    const pid_t pid = spawn(argv, env);
    std::optional<Run> run;
    for (;;) {
        const Found f = look(display, res_name);
        if (f.main_painted && f.overlay_shown) {
            break;
        }
        if (Clock::now() - start > 30s || waitpid(pid, nullptr, WNOHANG) == pid) {
            std::printf("%s: both windows did not appear\n", what.c_str());
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return run;
        }
        std::this_thread::sleep_for(10ms);
    }
    const double startup = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(5s);
    run = Run{startup, pss_mb(pid)};
    const auto tree = tree_of(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // The web and network processes end with their parent's connection; wait for them before the next run.
    for (int i = 0; i < 100; ++i) {
        const bool alive = std::any_of(tree.begin() + 1, tree.end(), [](pid_t p) { return kill(p, 0) == 0; });
        if (!alive) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::printf("%s: painted in %.0f ms, pss %.1f MB\n", what.c_str(), run->startup_ms, run->pss);
    std::fflush(stdout);
    return run;
}

// Kibibytes of the embedded front end as the program carries it.
double bundle_kb() {
    std::size_t bytes = 0;
    for (const auto& asset : embedded_assets::table()) {
        bytes += asset.compressed.size();
    }
    return static_cast<double>(bytes) / 1024.0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

// Windows come and go while they are looked at; a vanished one is simply skipped.
int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

// startup [application] : another build of the application may be named in place of this build's.
int main(int argc, char** argv) {
    const std::string app_path = argc > 1 ? argv[1] : QUILLORBANT_APP_PATH;
    XSetErrorHandler(ignore_x_errors);
    const auto [xvfb, display_name] = start_xvfb();
    Display* display = nullptr;
    for (int i = 0; i < 100 && !display; ++i) {
        display = XOpenDisplay(display_name.c_str());
        std::this_thread::sleep_for(20ms);
    }
    if (!display) {
        std::fprintf(stderr, "cannot open %s\n", display_name.c_str());
        return 1;
    }
    const fs::path home = fs::temp_directory_path() / ("quillorbant-bench-" + std::to_string(getpid()));
    const fs::path data = home / "data" / "com.dorvane.quillorbant";
    fs::create_directories(data);
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    std::ofstream(data / "onboarding_complete").flush(); // so that the overlay shows at start, as for a user

    std::vector<std::string> env = {"DISPLAY=" + display_name,
                                    "HOME=" + home.string(),
                                    "XDG_DATA_HOME=" + (home / "data").string(),
                                    "XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "XDG_CACHE_HOME=" + (home / "cache").string(),
                                    "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                    "NO_AT_BRIDGE=1",
                                    "PATH=/usr/bin:/bin"};

    std::vector<double> app_pss, floor_pss, app_ms, floor_ms;
    for (int i = 0; i < runs; ++i) {
        auto app = measure("application", {app_path}, env, "quillorbant", display);
        auto floor = measure("floor", {QUILLORBANT_FLOOR_PATH}, env, "quillorbant-floor", display);
        if (!app || !floor) {
            return 1;
        }
        app_pss.push_back(app->pss);
        app_ms.push_back(app->startup_ms);
        floor_pss.push_back(floor->pss);
        floor_ms.push_back(floor->startup_ms);
    }
    XCloseDisplay(display);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    std::error_code ec;
    fs::remove_all(home, ec);

    std::printf("startup_ms: application %.0f, floor %.0f\n", median(app_ms), median(floor_ms));
    std::printf("bundle_kb: %.1f\n", bundle_kb());
    std::printf("pss_mb: %.1f\n", median(app_pss));
    std::printf("startup/floor: %.3f\n", median(app_pss) / median(floor_pss));
    return 0;
}
