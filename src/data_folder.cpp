#include "data_folder.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include "file_descriptor.hpp"
#include "stored_file.hpp"

namespace data_folder {
namespace fs = std::filesystem;

namespace {

// The bytes the test write puts on the disk: a disk without room for them has none for the stored files.
constexpr std::size_t probe_bytes = 4096;

// The words for the failures a disk gives; none for the others, which keep the system's words.
std::optional<std::string> disk_words(int code) {
    switch (code) {
    case EROFS:
        return "the disk is read-only";
    case ENOSPC:
        return "no space is left on the disk";
    case EDQUOT:
        return "the disk quota is used up";
    case EACCES:
    case EPERM:
        return "permission was denied";
    default:
        return std::nullopt;
    }
}

// The first path from `dir` upwards that exists but is not a folder, when one is in the way.
std::optional<fs::path> file_in_the_way(const fs::path& dir) {
    for (fs::path at = dir; !at.empty() && at != at.root_path(); at = at.parent_path()) {
        std::error_code ec;
        const auto status = fs::status(at, ec);
        if (fs::exists(status)) {
            return fs::is_directory(status) ? std::nullopt : std::optional(at);
        }
    }
    return std::nullopt;
}

// What follows the folder's name when `code` kept it from being made or written.
std::string reason_for(const fs::path& dir, int code, std::string_view step) {
    switch (code) {
    case EROFS:
        return "is on a read-only disk";
    case ENOSPC:
    case EDQUOT:
        return "is on a disk with no space left";
    case EACCES:
    case EPERM:
        return fmt::format("cannot be {}: permission denied", step);
    default:
        break;
    }
    if (const auto file = file_in_the_way(dir)) {
        return *file == dir ? std::string("is a file, not a folder")
                            : fmt::format("cannot be made: {} is a file, not a folder", file->string());
    }
    return fmt::format("cannot be {}: {}", step, errors::IoError::from_errno(code).text());
}

// Writes a few bytes into an unnamed file in the folder, which goes when it is closed; the errno of a failure.
std::optional<int> write_probe(const fs::path& dir) {
    const FileDescriptor fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        const int code = errno;
        // A file system without unnamed files: making the folder has to do as the test.
        return code == EOPNOTSUPP || code == EISDIR ? std::nullopt : std::optional(code);
    }
    const std::string bytes(probe_bytes, '\0');
    if (auto written = stored_file::write_all(fd.get(), bytes); !written) {
        return written.error().os_error.value_or(EIO);
    }
    return std::nullopt;
}

} // namespace

std::optional<Problem> check(const tl::expected<fs::path, std::string>& dir) {
    if (!dir) {
        return Problem{"", fmt::format("cannot be found: {}", dir.error())};
    }
    if (auto made = stored_file::create_directories(*dir); !made) {
        return Problem{dir->string(), reason_for(*dir, made.error().os_error.value_or(EIO), "made")};
    }
    if (const auto failed = write_probe(*dir)) {
        return Problem{dir->string(), reason_for(*dir, *failed, "written")};
    }
    return std::nullopt;
}

json_io::Json to_json(const std::optional<Problem>& problem) {
    if (!problem) {
        return nullptr;
    }
    json_io::Json out = json_io::Json::object();
    out["folder"] = problem->folder;
    out["reason"] = problem->reason;
    return out;
}

std::string reason_words(const AppError& error) {
    if (const auto* io = error.io_cause()) {
        if (io->os_error) {
            if (auto words = disk_words(*io->os_error)) {
                return *words;
            }
        }
        return io->text();
    }
    return error.display();
}

} // namespace data_folder
