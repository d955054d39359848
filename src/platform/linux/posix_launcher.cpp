/*
 * Starts programs from an argument vector, then either polls the child against a time limit or
 * leaves it to a thread that waits for its end. Both ways share one spawn step, which returns the
 * process id or the error's text. The search for an installed program stands apart and starts
 * nothing.
 */
#include "platform/linux/posix_launcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "errors.hpp"
#include "spawn_objects.hpp"
#include "threads.hpp"

extern char** environ;

namespace platform {
namespace {

tl::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        return tl::unexpected(std::string("no program given"));
    }
    // These pointers borrow the strings in argv, which must stay unchanged until posix_spawnp
    // returns; the null at the end marks where the list stops.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str())); // posix_spawn's signature; it does not write to them
    }
    args.push_back(nullptr);

    SpawnFileActions files;
    posix_spawn_file_actions_addopen(&files.value, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    SpawnAttributes attributes;
    // A signal mask and ignored signals pass through exec, so without this reset a child started
    // from a thread that blocks signals would block them too.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes.value, &none);
    posix_spawnattr_setsigdefault(&attributes.value, &all);
    posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, args[0], &files.value, &attributes.value, args.data(), environ);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (failed != 0) {
        return tl::unexpected(errors::IoError::from_errno(failed).text());
    }
    return pid;
}

// The kind tells how to read the number: exit(3) gives Exited with 3, a death by SIGKILL gives
// Signaled with 9.
ExitStatus status_of(int raw) {
    if (WIFSIGNALED(raw)) {
        return {ExitStatus::Kind::Signaled, WTERMSIG(raw)};
    }
    return {ExitStatus::Kind::Exited, WEXITSTATUS(raw)};
}

// The child's status once it has ended, none while it runs.
tl::expected<std::optional<ExitStatus>, std::string> poll_child(pid_t pid) {
    int raw = 0;
    for (;;) {
        const pid_t got = waitpid(pid, &raw, WNOHANG);
        if (got == pid) {
            return status_of(raw);
        }
        if (got == 0) {
            return std::nullopt;
        }
        if (errno != EINTR) {
            return tl::unexpected(errors::IoError::from_errno(errno).text());
        }
    }
}

void reap(pid_t pid) {
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

tl::expected<ExitStatus, std::string> PosixLauncher::run(const std::vector<std::string>& argv,
                                                         std::chrono::milliseconds timeout) {
    auto pid = spawn(argv);
    if (!pid) {
        return tl::unexpected(pid.error());
    }
    // A steady clock keeps the limit unaffected by changes to the system time. The child is polled
    // before the deadline is checked, so one that ended during the last sleep still reports its
    // own status, and a zero timeout still looks once.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto status = poll_child(*pid);
        if (!status) {
            return tl::unexpected(status.error());
        }
        if (*status) {
            return **status;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // The last poll found the child not yet reaped, so its id cannot have passed to
            // another process. Reaping after the kill leaves no zombie; the status then carries
            // the limit in milliseconds, such as 5000.
            kill(*pid, SIGKILL); // our own child, by its id
            reap(*pid);
            return ExitStatus{ExitStatus::Kind::TimedOut, static_cast<int>(timeout.count())};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

tl::expected<int, std::string> PosixLauncher::start_detached(const std::vector<std::string>& argv) {
    auto pid = spawn(argv);
    if (!pid) {
        return tl::unexpected(pid.error());
    }
    // The thread takes its own copy of the id, as it outlives this call. The id returned may
    // belong to a child that has already ended and been reaped.
    threads::spawn("reaper", [child = *pid] { reap(child); }).detach();
    return *pid;
}

namespace {
// The regular-file test matters because a directory can also pass the X_OK check.
bool executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}
} // namespace

bool PosixLauncher::is_installed(const std::string& program) {
    if (program.empty()) {
        return false;
    }
    // A name with a slash is a path already and is not looked up in PATH.
    if (program.find('/') != std::string::npos) {
        return executable_file(program);
    }
    // The search posix_spawnp makes: each PATH entry in turn, an empty one meaning the working directory.
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/bin:/usr/bin";
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // For PATH "/usr/bin::/opt" and program "foo" this tries "/usr/bin/foo", "foo" and
        // "/opt/foo".
        if (executable_file(dir.empty() ? program : std::string(dir) + "/" + program)) {
            return true;
        }
        if (colon == std::string_view::npos) {
            return false;
        }
        rest.remove_prefix(colon + 1);
    }
}

} // namespace platform
