#pragma once
// What the benchmarks that start the application share: processes started without a shell, a private Xvfb,
// a process tree read from /proc, and a private home whose onboarding is done.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {
namespace fs = std::filesystem;

inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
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
inline std::pair<pid_t, std::string> start_xvfb() {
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
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    return {pid, ":" + number};
}

inline Display* open_display(const std::string& name) {
    Display* display = nullptr;
    for (int i = 0; i < 100 && !display; ++i) {
        display = XOpenDisplay(name.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!display) {
        std::fprintf(stderr, "cannot open %s\n", name.c_str());
        std::exit(1);
    }
    return display;
}

// The fields of /proc/<pid>/stat after the command name, which may itself hold spaces and parentheses.
inline std::vector<std::string> stat_fields(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) {
        return fields;
    }
    std::istringstream rest(line.substr(close + 2));
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    return fields;
}

inline std::vector<pid_t> tree_of(pid_t root) {
    std::vector<pid_t> tree = {root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const pid_t pid = static_cast<pid_t>(std::stol(name));
            const auto fields = stat_fields(pid);
            if (fields.size() > 1 && std::stol(fields[1]) == tree[i]) {
                tree.push_back(pid);
            }
        }
    }
    return tree;
}

// Ends the helpers this process started (a private X server, a sound server) and theirs, before an exit that skips
// the destructors that would have ended them: left running, they would outlive the benchmark.
inline void end_helpers() {
    const auto tree = tree_of(getpid());
    for (std::size_t i = 1; i < tree.size(); ++i) {
        kill(tree[i], SIGTERM);
    }
    for (int tries = 0; tries < 60; ++tries) {
        bool left = false;
        for (std::size_t i = 1; i < tree.size(); ++i) {
            (void)waitpid(tree[i], nullptr, WNOHANG); // reaps our own children; others are not ours to reap
            left = left || kill(tree[i], 0) == 0;
        }
        if (!left) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (std::size_t i = 1; i < tree.size(); ++i) {
        kill(tree[i], SIGKILL);
        (void)waitpid(tree[i], nullptr, WNOHANG);
    }
}

// A private home with the data directory, a runtime directory and the onboarding flag, so that the overlay
// shows at start as it does for a user; and the environment that points the application at it.
struct Home {
    fs::path root;
    std::vector<std::string> env;
};

inline Home make_home(const std::string& display) {
    Home home;
    home.root = fs::temp_directory_path() / ("quillorbant-bench-" + std::to_string(getpid()));
    const fs::path data = home.root / "data" / "com.dorvane.quillorbant";
    fs::create_directories(data);
    fs::create_directories(home.root / "run");
    fs::permissions(home.root / "run", fs::perms::owner_all);
    std::ofstream(data / "onboarding_complete").flush();
    home.env = {"DISPLAY=" + display,
                "HOME=" + home.root.string(),
                "XDG_DATA_HOME=" + (home.root / "data").string(),
                "XDG_CONFIG_HOME=" + (home.root / "config").string(),
                "XDG_CACHE_HOME=" + (home.root / "cache").string(),
                "XDG_RUNTIME_DIR=" + (home.root / "run").string(),
                "NO_AT_BRIDGE=1",
                "PATH=/usr/bin:/bin"};
    return home;
}

} // namespace bench
