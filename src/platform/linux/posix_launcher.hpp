#pragma once
// Programs started with posix_spawnp: no shell, PATH lookup, standard input from /dev/null, default signal
// dispositions. A detached child is reaped by a thread of its own, so none is left a zombie.

#include "platform/process_launcher.hpp"

namespace platform {

class PosixLauncher : public ProcessLauncher {
public:
    tl::expected<ExitStatus, std::string> run(const std::vector<std::string>& argv,
                                              std::chrono::milliseconds timeout) override;
    tl::expected<int, std::string> start_detached(const std::vector<std::string>& argv) override;
    bool is_installed(const std::string& program) override;
};

} // namespace platform
