#pragma once
// The kit every stored file of the application is read and written with.
//
// Writes go to a temporary file in the same directory, are flushed and renamed over the target, so a crash
// never leaves half a file. Every read-change-write cycle on one file holds that file's mutex throughout.
// What the application keeps is the user's alone: its directories are made 0700 and its files 0600, whatever
// the umask, and a rewrite never widens a file's mode.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "errors.hpp"
#include "file_descriptor.hpp"
#include "json_io.hpp"

namespace stored_file {

inline constexpr mode_t file_mode = 0600;
inline constexpr mode_t directory_mode = 0700;

// Creates `dir` and every missing ancestor, each 0700; directories that exist are left as they are.
tl::expected<void, errors::IoError> create_directories(const std::filesystem::path& dir);

// Makes the directory `name` in `dir` (a descriptor, or AT_FDCWD), 0700. The failure is errno's, EEXIST included.
tl::expected<void, int> make_directory_at(int dir, const char* name);

// Opens the file at `path` with open(2)'s flags, creating it 0600 when it is missing; an existing file loses any
// rights of others. For the files that are written in place (a lock, a download's partial file).
tl::expected<FileDescriptor, errors::IoError> open_private(const std::filesystem::path& path, int flags);

// Takes every right of others from `dir` and everything below it (links are not followed), for installations
// made before their files were private. Logs one line when anything was narrowed.
void make_private(const std::filesystem::path& dir);

// The mutex that serialises every whole read-change-write cycle on this path. Stable for the process's life.
std::mutex& lock_for(const std::filesystem::path& path);

// No stored file of ours comes near this size; a larger one is refused before it is read.
inline constexpr std::uint64_t max_size = 16u << 20;

// The file's whole text, or none when nothing exists at the path (or its existence cannot be tested).
// A directory at the path, an unreadable file, anything but a regular file (a FIFO never blocks the reader), a
// file above max_size or bytes that are not UTF-8 are `Io` errors.
Result<std::optional<std::string>> read_text(const std::filesystem::path& path);

// The same checks and reading on a file already open (with O_NONBLOCK, so that a FIFO never blocks).
Result<std::string> read_open_file(int fd);

// Opens the file at the path for reading, without ever blocking: a directory (EISDIR) or anything else but a
// regular file ("not a regular file") is refused before a byte is read. For files read by others (a model).
tl::expected<FileDescriptor, errors::IoError> open_regular_file(const std::filesystem::path& path);

// Whether a regular file is at the path (links followed); false when that cannot be tested.
bool is_regular_file(const std::filesystem::path& path);

// Reads and parses one JSON value: none when the file is absent.
Result<std::optional<json_io::Json>> read_json(const std::filesystem::path& path,
                                               json_io::Duplicates duplicates = json_io::Duplicates::Reject);

// Creates missing parent directories, then replaces the file's content with `text`.
// The caller holds lock_for(path) when the write is part of a read-change-write cycle.
Result<void> write_text(const std::filesystem::path& path, std::string_view text);

// Fills a new file in the directory `dir` (a descriptor) through `fill`, flushes it and renames it over `name`.
// The new file is 0600, or has the mode of the file it replaces when that is stricter.
using Fill = std::function<tl::expected<void, errors::IoError>(int fd)>;
Result<void> replace_at(int dir, const std::string& name, const Fill& fill);

// Pretty-prints with two-space indentation and no final line break, then write_text.
Result<void> write_json(const std::filesystem::path& path, const json_io::Json& value);

// How many copies of one file set aside are kept: the newest ones.
inline constexpr std::size_t kept_aside = 3;

// Moves a file that cannot be parsed out of the way ("<name>.unreadable-<ms>") before it would be replaced,
// so that nobody's data vanishes silently; copies older than the newest `kept_aside` go, so that a file damaged
// again and again never fills the disk. Logs under `tag`. Returns the new path.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path, std::string_view tag);

// Called under lock_for(path) before a write replaces the file: a regular file whose text `usable` refuses, or
// that cannot be read as UTF-8 text, is moved aside first. Absent files, directories and usable files stay.
Result<void> set_aside_if_unusable(const std::filesystem::path& path, std::string_view tag,
                                   const std::function<bool(std::string_view)>& usable);

// Whether anything exists at the path (links followed); a path whose existence cannot be tested counts as absent.
bool exists(const std::filesystem::path& path);

// Removes the temporary files of writes cut short in `dir` (not below it) whose writer process is gone.
void remove_stale_partials(const std::filesystem::path& dir);

// Writes every byte to `fd`, resuming after interrupted and partial writes; a write that makes no progress fails.
tl::expected<void, errors::IoError> write_all(int fd, std::string_view bytes);

} // namespace stored_file
