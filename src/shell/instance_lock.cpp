#include "shell/instance_lock.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "errors.hpp"
#include "platform/linux/unique_fd.hpp"

namespace shell::instance_lock {

std::optional<std::filesystem::path> lock_path(std::string_view identifier,
                                               const tl::expected<std::filesystem::path, std::string>& data_dir) {
    std::error_code ec;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && *runtime == '/' && std::filesystem::is_directory(runtime, ec)) {
        return std::filesystem::path(runtime) / (std::string(identifier) + ".lock");
    }
    if (data_dir) {
        return *data_dir / "instance.lock";
    }
    return std::nullopt;
}

tl::expected<Outcome, std::string> acquire(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    posix::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) {
        return tl::unexpected(errors::IoError::from_errno(errno).text());
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            return Outcome::HeldElsewhere;
        }
        return tl::unexpected(errors::IoError::from_errno(error).text());
    }
    // The descriptor stays open (and the lock held) until the process ends; the kernel releases it then.
    fd.release();
    return Outcome::Acquired;
}

} // namespace shell::instance_lock
