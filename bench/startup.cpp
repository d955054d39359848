// Start-up benchmark: starts the application, the application with crash reporting on (sending to a loopback
// receiver) and the platform floor (bench/floor.cpp: two bare WebKitGTK windows with the same web-context
// settings) in turn under a private Xvfb, each until both of its windows are on screen and the main page has
// painted, then measures the proportional memory (PSS) of each process tree after 5 s idle. After one launch
// of each that is not counted, the three take turns over several rounds, each round starting with the next of
// them, so that a machine whose load drifts weighs on all three alike, and each run starting with the files
// that the runs before it mapped in the cache. The times differ by tens of milliseconds against a spread of a
// hundred between launches, more than the rounds can tell apart: they are measured over many more sets of one
// launch of each, in all six orders in turn, each launch ended as soon as both windows are up, and compared
// within each set. Prints one line per run, the median and spread of each, then "bundle_kb: B" (the embedded
// front end as stored, compressed), "crash_reporting_startup_ms: D" (the median of the sets' differences,
// whose 95 % interval a line before gives) and "crash_reporting_pss_mb: P" (what it adds to the PSS, companion
// process included), "pss_mb: M", "startup_time/floor: T" (the application's time to both windows over the
// floor's, the median of the sets' ratios) and last "startup/floor: R" (the application's PSS over the
// floor's, medians of the rounds). The endpoint reaches the application through the test build's
// QUILLORBANT_TEST_CRASH_ENDPOINT.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/embedded_assets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_process.hpp"
#include "short_run.hpp"

namespace {
namespace fs = std::filesystem;
using bench::spawn;
using bench::tree_of;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const int rounds = bench::full_or_short(11, 1);
const int timed_sets = bench::full_or_short(120, 1);
constexpr unsigned long page_background = 0x121212; // both main pages paint this colour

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

// A receiver of crash reports on loopback: answers every request with 200 and keeps nothing. Returns its port.
int start_report_receiver() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::fprintf(stderr, "cannot start the report receiver\n");
        std::exit(1);
    }
    std::thread([listener] {
        for (;;) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            std::string request;
            char buffer[4096];
            for (;;) {
                const auto header_end = request.find("\r\n\r\n");
                if (header_end != std::string::npos) {
                    const auto at = request.find("Content-Length: ");
                    const std::size_t length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
                    if (request.size() >= header_end + 4 + length) {
                        break;
                    }
                }
                const ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            (void)!write(client, reply, sizeof reply - 1);
            close(client);
        }
    }).detach();
    return ntohs(address.sin_port);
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

// The files the programs' processes map. This machine's memory reclaim drops pages of shared libraries that
// sat unused between two runs, and a run that then reads them back from the disk measures the disk: before
// every run, every file any earlier run mapped is read through once, so that each run starts from the cache.
using MappedFiles = std::set<std::string>;

void note_mapped_files(const std::vector<pid_t>& tree, MappedFiles& files) {
    for (pid_t pid : tree) {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        for (std::string line; std::getline(maps, line);) {
            const auto path = line.find(" /");
            if (path != std::string::npos && line.rfind(" (deleted)") == std::string::npos) {
                files.insert(line.substr(path + 1));
            }
        }
    }
}

void read_through(const MappedFiles& files) {
    static std::vector<char> buffer(1 << 20);
    for (const auto& file : files) {
        std::error_code error;
        if (!fs::is_regular_file(file, error) || file.rfind("/dev/", 0) == 0) {
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        }
    }
}

struct Run {
    double startup_ms;
    double pss;            // 0 for a run that ends once the windows are up
    std::size_t processes; // in the tree
};

enum class After { idle_and_pss, nothing };

std::optional<Run> measure(const std::string& what, const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& res_name, Display* display,
                           MappedFiles& mapped, After after = After::idle_and_pss) {
    read_through(mapped);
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
    if (after == After::idle_and_pss) {
        std::this_thread::sleep_for(5s);
    }
    const auto tree = tree_of(pid);
    run = Run{startup, after == After::idle_and_pss ? pss_mb(pid) : 0.0, tree.size()};
    note_mapped_files(tree, mapped);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // The web and network processes end with their parent's connection; wait for them before the next run. Once
    // ended, their parent gone, they are zombies until init reaps them, which here takes up to two seconds: a
    // zombie holds neither memory nor processor, so it counts as ended.
    for (int i = 0; i < 100; ++i) {
        const bool alive = std::any_of(tree.begin() + 1, tree.end(), [](pid_t p) {
            const auto fields = bench::stat_fields(p);
            return !fields.empty() && fields[0] != "Z";
        });
        if (!alive) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    if (after == After::idle_and_pss) {
        std::printf("%s: painted in %.0f ms, pss %.1f MB\n", what.c_str(), run->startup_ms, run->pss);
    } else {
        std::printf("%s: painted in %.0f ms\n", what.c_str(), run->startup_ms);
    }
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

// The value below which `share` of the values lie (0.5: the median).
double quantile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5)];
}

double median(const std::vector<double>& values) {
    return quantile(values, 0.5);
}

// The values between which the true median lies with 95 % confidence, whatever the distribution: the order
// statistics n/2 ± 1.96 √n / 2 of the sorted values.
std::pair<double, double> median_interval(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const double n = static_cast<double>(values.size());
    const double half_width = 1.96 * std::sqrt(n) / 2;
    const auto at = [&](double rank) {
        return values[static_cast<std::size_t>(std::clamp(std::round(rank), 1.0, n) - 1)];
    };
    return {at(n / 2 - half_width), at(n / 2 + 1 + half_width)};
}

// "median M (min A, max B)" of the runs of one program.
void print_spread(const char* what, const char* unit, const std::vector<double>& values, int decimals = 1) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf("%s: median %.*f %s (min %.*f, max %.*f) over %zu runs\n", what, decimals, median(values), unit,
                decimals, *low, decimals, *high, values.size());
}

// "median M (95 % interval A to B, quartiles C and D) over N sets" of a comparison within the timed sets.
void print_within_sets(const char* what, const char* unit, const std::vector<double>& values, int decimals) {
    const auto [low, high] = median_interval(values);
    std::printf("%s, within the sets: median %.*f %s (95%% interval %.*f to %.*f, quartiles %.*f and %.*f) over %zu "
                "sets\n",
                what, decimals, median(values), unit, decimals, low, decimals, high, decimals, quantile(values, 0.25),
                decimals, quantile(values, 0.75), values.size());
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
    const auto [xvfb, display_name] = bench::start_xvfb();
    Display* display = bench::open_display(display_name);
    const auto [home, env] = bench::make_home(display_name);

    std::vector<std::string> reporting_env = env;
    reporting_env.push_back(
        "QUILLORBANT_TEST_CRASH_ENDPOINT=http://bench@127.0.0.1:" + std::to_string(start_report_receiver()) + "/1");

    struct Program {
        const char* what;
        std::vector<std::string> argv;
        const std::vector<std::string>& env;
        const char* res_name;
        std::vector<Run> runs;
    };
    Program programs[] = {
        {"application", {app_path}, env, "quillorbant", {}},
        {"application with crash reporting", {app_path}, reporting_env, "quillorbant", {}},
        {"floor", {QUILLORBANT_FLOOR_PATH}, env, "quillorbant-floor", {}},
    };
    constexpr std::size_t count = std::size(programs);
    MappedFiles mapped;
    // One launch of each, not counted, fills the cache and names the files to keep in it.
    for (const Program& program : programs) {
        if (!measure(program.what + std::string(" (warm-up)"), program.argv, program.env, program.res_name, display,
                     mapped)) {
            return 1;
        }
    }
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t turn = 0; turn < count; ++turn) {
            Program& program = programs[(static_cast<std::size_t>(round) + turn) % count];
            auto run = measure(program.what, program.argv, program.env, program.res_name, display, mapped);
            if (!run) {
                return 1;
            }
            program.runs.push_back(*run);
        }
    }
    const auto& [app, reporting, floor] = programs;
    std::vector<double> reporting_added, time_ratios, set_app_ms, set_floor_ms;
    std::size_t order[] = {0, 1, 2};
    for (int set = 0; set < timed_sets; ++set) {
        double ms[count] = {};
        for (std::size_t i : order) {
            const Program& program = programs[i];
            const auto run = measure(program.what + std::string(" (timed)"), program.argv, program.env,
                                     program.res_name, display, mapped, After::nothing);
            if (!run) {
                return 1;
            }
            ms[i] = run->startup_ms;
        }
        reporting_added.push_back(ms[1] - ms[0]);
        time_ratios.push_back(ms[0] / ms[2]);
        set_app_ms.push_back(ms[0]);
        set_floor_ms.push_back(ms[2]);
        std::next_permutation(std::begin(order), std::end(order)); // all six, then from the first again
    }
    std::vector<double> app_pss, floor_pss, app_ms, floor_ms, reporting_pss, reporting_ms;
    for (int round = 0; round < rounds; ++round) {
        const auto i = static_cast<std::size_t>(round);
        if (reporting.runs[i].processes != app.runs[i].processes + 1) {
            std::printf("crash reporting: no companion process; the application is not a test build\n");
            return 1;
        }
        app_pss.push_back(app.runs[i].pss);
        app_ms.push_back(app.runs[i].startup_ms);
        reporting_pss.push_back(reporting.runs[i].pss);
        reporting_ms.push_back(reporting.runs[i].startup_ms);
        floor_pss.push_back(floor.runs[i].pss);
        floor_ms.push_back(floor.runs[i].startup_ms);
    }
    XCloseDisplay(display);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    std::error_code ec;
    fs::remove_all(home, ec);

    print_spread("application start-up", "ms", app_ms);
    print_spread("application with crash reporting start-up", "ms", reporting_ms);
    print_spread("floor start-up", "ms", floor_ms);
    print_spread("application pss", "MB", app_pss);
    print_spread("application with crash reporting pss", "MB", reporting_pss);
    print_spread("floor pss", "MB", floor_pss);
    std::printf("startup_ms: application %.0f, floor %.0f (the timed sets)\n", median(set_app_ms),
                median(set_floor_ms));
    std::printf("bundle_kb: %.1f\n", bundle_kb());
    print_within_sets("crash reporting's start-up cost", "ms", reporting_added, 1);
    print_within_sets("application start-up time over the floor's", "x", time_ratios, 3);
    std::printf("crash_reporting_startup_ms: %.0f\n", median(reporting_added));
    std::printf("crash_reporting_pss_mb: %.1f\n", median(reporting_pss) - median(app_pss));
    std::printf("pss_mb: %.1f\n", median(app_pss));
    std::printf("startup_time/floor: %.3f\n", median(time_ratios));
    std::printf("startup/floor: %.3f\n", median(app_pss) / median(floor_pss));
    return 0;
}
