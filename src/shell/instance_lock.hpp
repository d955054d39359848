#pragma once
// One running instance per user: an exclusive lock on a file in $XDG_RUNTIME_DIR (or, without one, in the
// application data directory), held until the process ends.

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace shell::instance_lock {

enum class Outcome { Acquired, HeldElsewhere };

// Where the lock lives; none when neither directory can be named.
std::optional<std::filesystem::path> lock_path(std::string_view identifier,
                                               const tl::expected<std::filesystem::path, std::string>& data_dir);

// Takes the lock at `path` for the rest of the process's life, or reports another instance holding it.
tl::expected<Outcome, std::string> acquire(const std::filesystem::path& path);

} // namespace shell::instance_lock
