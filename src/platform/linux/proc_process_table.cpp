#include "platform/linux/proc_process_table.hpp"

#include <system_error>

#include <fmt/format.h>

namespace platform {

tl::expected<bool, std::string> ProcProcessTable::holds_pty_master(std::int32_t pid) {
    if (pid <= 0) {
        return tl::unexpected(fmt::format("no process {}", pid));
    }
    std::error_code error;
    std::filesystem::directory_iterator descriptors(proc_ / std::to_string(pid) / "fd", error);
    if (error) {
        return tl::unexpected(fmt::format("process {}: {}", pid, error.message()));
    }
    for (; descriptors != std::filesystem::directory_iterator(); descriptors.increment(error)) {
        // A descriptor closed while we look has no link any more: it is no master then either.
        std::error_code unread;
        const std::filesystem::path target = std::filesystem::read_symlink(descriptors->path(), unread);
        // posix_openpt opens /dev/ptmx, which is /dev/pts/ptmx where devpts is mounted on its own.
        if (!unread && (target == "/dev/ptmx" || target == "/dev/pts/ptmx")) {
            return true;
        }
    }
    if (error) {
        return tl::unexpected(fmt::format("process {}: {}", pid, error.message()));
    }
    return false;
}

} // namespace platform
