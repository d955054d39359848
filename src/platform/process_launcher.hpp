#pragma once
// Starting other programs, always without a shell: argv[0] is looked up in PATH and every argument reaches the
// program as given. Implemented with posix_spawn in platform/linux/, and by tests/fakes/fake_launcher.hpp.

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace platform {

struct ExitStatus {
    enum class Kind { Exited, Signaled, TimedOut };
    Kind kind = Kind::Exited;
    int value = 0; // the exit code, the signal, or the wait in milliseconds

    bool success() const { return kind == Kind::Exited && value == 0; }
    std::string text() const {
        switch (kind) {
        case Kind::Exited:
            return fmt::format("exit status: {}", value);
        case Kind::Signaled:
            return fmt::format("signal: {}", value);
        case Kind::TimedOut:
            return fmt::format("still running after {} ms, killed", value);
        }
        return "unknown";
    }
};

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // Runs the program and waits for it at most `timeout`; one still running then is killed and reaped.
    // The error is the system's text when the program cannot be started.
    virtual tl::expected<ExitStatus, std::string> run(const std::vector<std::string>& argv,
                                                      std::chrono::milliseconds timeout) = 0;
    // Starts the program and returns its process id at once; the child is reaped in the background.
    virtual tl::expected<int, std::string> start_detached(const std::vector<std::string>& argv) = 0;
    // Whether `program` would be found: a path that names an executable file, or a name found so in PATH.
    virtual bool is_installed(const std::string& program) = 0;
};

} // namespace platform
