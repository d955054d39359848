#pragma once
// One running instance per user: an exclusive lock on a file in $XDG_RUNTIME_DIR (or, without one, in the
// application data directory), held until the process ends.

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "file_descriptor.hpp"

namespace shell::instance_lock {

enum class Outcome { Acquired, HeldElsewhere };

// The answer of `acquire`: while `file` stays open the lock is this process's.
struct Lock {
    Outcome outcome;
    FileDescriptor file; // closed when another instance holds the lock
};

// Where the lock lives; none when neither directory can be named.
std::optional<std::filesystem::path> lock_path(std::string_view identifier,
                                               const tl::expected<std::filesystem::path, std::string>& data_dir);

// Takes the lock at `path` for as long as the answer is kept, or reports another instance holding it.
tl::expected<Lock, std::string> acquire(const std::filesystem::path& path);

} // namespace shell::instance_lock
