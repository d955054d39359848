#pragma once
// Child processes for test fixtures: started without a shell, with extra environment variables, and stopped by
// their own process id (never by name).

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct ChildOptions {
    std::vector<std::string> argv;
    std::vector<std::string> env; // "NAME=value" entries added to (or replacing in) the test's environment
    int keep_fd = -1;             // a descriptor the child inherits as it is (for -displayfd)
    bool pipe_stdin = false;
    bool pipe_stdout = false;
    bool quiet = false; // standard output and error to /dev/null unless piped
    int give_fd = -1;   // a descriptor the child is given as number `give_fd_as`
    int give_fd_as = -1;
    bool new_process_group = false; // of its own, for a test that stops its processes (no job-control hang-up)
};

class Child {
public:
    explicit Child(const ChildOptions& options); // throws std::runtime_error when the program cannot start
    ~Child();                                    // stop()
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    int stdin_fd() const { return stdin_fd_; }
    int stdout_fd() const { return stdout_fd_; }
    bool running();
    // Waits for the child to end by itself; its raw wait status (also when running() saw it end).
    int wait();
    // SIGTERM, then SIGKILL after `grace`; reaps the child. Safe to call twice.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

private:
    pid_t pid_ = -1;
    int status_ = 0;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
};

struct RunResult {
    int exit_code = -1; // -1 when killed by a signal or timed out
    std::string output; // standard output
};

// Runs a program to its end (killed after `timeout`), capturing standard output; standard error passes through
// unless `quiet`.
RunResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(30000), bool quiet = false);

// Polls `ready` every 20 ms until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

} // namespace test_support
