#pragma once
// One running instance per data directory and per user: exclusive locks on a file in the application data
// directory and on one in $XDG_RUNTIME_DIR (when there is one), held until the process ends.

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "file_descriptor.hpp"

namespace shell::instance_lock {

enum class Outcome { Acquired, HeldElsewhere };

// The answer of `acquire`: while `file` stays open the lock is this process's.
struct Lock {
    Outcome outcome;
    FileDescriptor file; // closed when another instance holds the lock
};

// Where the locks live: the data directory's first, whatever the environment, so that two processes never
// write the same files; then the runtime directory's, so that one user runs one instance. Empty when neither
// directory can be named.
std::vector<std::filesystem::path> lock_paths(std::string_view identifier,
                                              const tl::expected<std::filesystem::path, std::string>& data_dir);

// Takes the lock at `path` for as long as the answer is kept, or reports another instance holding it.
tl::expected<Lock, std::string> acquire(const std::filesystem::path& path);

} // namespace shell::instance_lock
