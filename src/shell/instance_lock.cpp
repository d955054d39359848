/*
 * Names the candidate lock files, then takes one with a non-blocking flock on an open descriptor,
 * so the lock lasts exactly as long as the returned descriptor stays open.
 */
#include "shell/instance_lock.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>

#include "errors.hpp"
#include "stored_file.hpp"

namespace shell::instance_lock {

std::vector<std::filesystem::path> lock_paths(std::string_view identifier,
                                              const tl::expected<std::filesystem::path, std::string>& data_dir) {
    std::vector<std::filesystem::path> paths;
    if (data_dir) {
        paths.push_back(*data_dir / "instance.lock");
    }
    std::error_code ec;
    // An unset, empty or relative value is skipped; with `ec`, a failed lookup counts as no
    // directory instead of throwing.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && *runtime == '/' && std::filesystem::is_directory(runtime, ec)) {
        // Appended, so dots in the identifier survive: "a.b" gives "a.b.lock", whose socket
        // becomes "a.b.socket".
        paths.push_back(std::filesystem::path(runtime) / (std::string(identifier) + ".lock"));
    }
    return paths;
}

tl::expected<Lock, std::string> acquire(const std::filesystem::path& path) {
    // A directory that cannot be made fails as the lock's own open below.
    (void)stored_file::create_directories(path.parent_path());
    auto file = stored_file::open_private(path, O_RDWR);
    if (!file) {
        return tl::unexpected(file.error().text());
    }
    // flock belongs to the open file, so a second acquire within this process also gets
    // HeldElsewhere.
    if (::flock(file->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return Lock{Outcome::HeldElsewhere, {}};
        }
        return tl::unexpected(errors::IoError::from_errno(errno).text());
    }
    return Lock{Outcome::Acquired, std::move(*file)};
}

} // namespace shell::instance_lock
