/*
 * Starts programs with posix_spawnp, wires their standard streams and other descriptors, and reaps
 * them. The constructor turns the options into file actions that run in the child, then keeps the
 * parent's pipe ends. pid_ is what the other methods share: it is -1 once the child has been
 * collected, so running(), wait() and stop() then leave that number alone, which the system may
 * have given to another process. run_program() builds on this to collect output under a deadline.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {
namespace {

// The map keeps the latest entry for a name and `order` the place where the name first appeared.
// With A=1, B=2 in the environment and A=3 in `extra`, the result is A=3, B=2. An entry without
// '=' is its own key.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::map<std::string, std::string> entries;
    std::vector<std::string> order;
    auto add = [&](const std::string& entry) {
        const auto key = entry.substr(0, entry.find('='));
        if (!entries.count(key)) {
            order.push_back(key);
        }
        entries[key] = entry;
    };
    for (char** e = environ; *e; ++e) {
        add(*e);
    }
    for (const auto& e : extra) {
        add(e);
    }
    std::vector<std::string> out;
    for (const auto& key : order) {
        out.push_back(entries[key]);
    }
    return out;
}

// The pointers lead into the strings themselves, so `strings` must outlive the result and stay
// unchanged. The closing null is how the spawned program finds the end of argv and envp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

} // namespace

Child::Child(const ChildOptions& options) {
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies made below do
    // not inherit the flag. A child holding its own copy of the stdin write end would never see
    // end of file.
    if ((options.pipe_stdin && pipe2(in_pipe, O_CLOEXEC) != 0) ||
        (options.pipe_stdout && pipe2(out_pipe, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipe_stdin) {
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (options.pipe_stdout) {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    } else if (options.quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (options.quiet) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (options.keep_fd >= 0) {
        // dup2 onto itself would keep FD_CLOEXEC; a round trip through another number clears it.
        posix_spawn_file_actions_adddup2(&actions, options.keep_fd, 200);
        posix_spawn_file_actions_adddup2(&actions, 200, options.keep_fd);
        posix_spawn_file_actions_addclose(&actions, 200);
    }
    if (options.give_fd >= 0) {
        // Going through 201 gives an inheritable descriptor even when give_fd equals give_fd_as,
        // for the same reason as above. Actions run in the order added, so this comes after
        // keep_fd is settled.
        posix_spawn_file_actions_adddup2(&actions, options.give_fd, 201);
        posix_spawn_file_actions_adddup2(&actions, 201, options.give_fd_as);
        posix_spawn_file_actions_addclose(&actions, 201);
    }
    auto argv = options.argv;
    auto env = merged_environment(options.env);
    auto argv_ptrs = pointers(argv);
    auto env_ptrs = pointers(env);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.new_process_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's own process id.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    // The error comes back as the return value, not through errno, which is why strerror() below
    // takes `failed`.
    const int failed = posix_spawnp(&pid_, argv_ptrs[0], &actions, &attributes, argv_ptrs.data(), env_ptrs.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (options.pipe_stdin) {
        close(in_pipe[0]);
        stdin_fd_ = in_pipe[1];
    }
    if (options.pipe_stdout) {
        // The parent must drop its copy of the write end, or reading stdout_fd_ would never reach
        // end of file after the child exits.
        close(out_pipe[1]);
        stdout_fd_ = out_pipe[0];
    }
    if (failed != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + options.argv.at(0) + ": " + std::strerror(failed));
    }
}

Child::~Child() {
    stop();
    if (stdin_fd_ >= 0) {
        close(stdin_fd_);
    }
    if (stdout_fd_ >= 0) {
        close(stdout_fd_);
    }
}

// Collecting the child here uses up its one wait status, so it is stored in status_ for a later
// wait().
bool Child::running() {
    if (pid_ < 0) {
        return false;
    }
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

int Child::wait() {
    if (pid_ >= 0) {
        waitpid(pid_, &status_, 0);
        pid_ = -1;
    }
    return status_;
}

void Child::stop(std::chrono::milliseconds grace) {
    if (pid_ < 0) {
        return;
    }
    // The child may exit on SIGTERM at any moment in the grace period, so it is polled every 10
    // ms. With a grace of 0 it gets one check and then SIGKILL, which cannot be caught, so the
    // blocking waitpid() after it ends.
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

RunResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      std::chrono::milliseconds timeout, bool quiet) {
    ChildOptions options;
    options.argv = argv;
    options.env = env;
    options.pipe_stdout = true;
    options.quiet = quiet;
    Child child(options);
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time is cut to whole milliseconds, so less than 1 ms left counts as timed
        // out. The result then holds the output read so far and an exit code of -1.
        if (left.count() <= 0) {
            child.stop(std::chrono::milliseconds(0));
            return result;
        }
        pollfd fd{child.stdout_fd(), POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        const ssize_t n = read(child.stdout_fd(), buffer, sizeof buffer);
        // Zero is end of file: no process holds the write end any more. Output must be drained
        // before waiting, since a child blocked on a full pipe would never exit.
        if (n <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    const int status = child.wait();
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so even a zero timeout gives it one try, and
    // success on the last wake-up still counts.
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace test_support
