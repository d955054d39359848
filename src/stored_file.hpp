#pragma once
// The kit every stored file of the application is read and written with.
//
// Writes go to a temporary file in the same directory, are flushed and renamed over the target, so a crash
// never leaves half a file. Every read-change-write cycle on one file holds that file's mutex throughout.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "file_descriptor.hpp"
#include "json_io.hpp"

namespace stored_file {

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

// Creates missing parent directories (0777 less the umask), then replaces the file's content with `text`.
// The caller holds lock_for(path) when the write is part of a read-change-write cycle.
Result<void> write_text(const std::filesystem::path& path, std::string_view text);

// Fills a new file in the directory `dir` (a descriptor) through `fill`, flushes it and renames it over `name`.
using Fill = std::function<tl::expected<void, errors::IoError>(int fd)>;
Result<void> replace_at(int dir, const std::string& name, const Fill& fill);

// Pretty-prints with two-space indentation and no final line break, then write_text.
Result<void> write_json(const std::filesystem::path& path, const json_io::Json& value);

// Moves a file that cannot be parsed out of the way ("<name>.unreadable-<ms>") before it would be replaced,
// so that nobody's data vanishes silently. Logs one line under `tag`. Returns the new path.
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
