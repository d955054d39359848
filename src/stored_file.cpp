#include "stored_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "file_descriptor.hpp"
#include "log.hpp"
#include "text_utf8.hpp"

namespace stored_file {
namespace fs = std::filesystem;

std::mutex& lock_for(const fs::path& path) {
    static std::mutex registry_lock;
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::error_code ec;
    fs::path key = fs::absolute(path, ec);
    key = (ec ? path : key).lexically_normal();
    std::lock_guard guard(registry_lock);
    auto& slot = registry[key.string()];
    if (!slot) {
        slot = std::make_unique<std::mutex>();
    }
    return *slot;
}

bool exists(const fs::path& path) {
    std::error_code ec;
    const bool found = fs::exists(path, ec);
    return found && !ec;
}

tl::expected<void, errors::IoError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return tl::unexpected(errors::IoError::from_errno(errno));
        }
        if (n == 0) {
            return tl::unexpected(errors::IoError::plain("failed to write whole buffer"));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

namespace {

tl::expected<std::uint64_t, errors::IoError> regular_file_size(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return tl::unexpected(errors::IoError::from_errno(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        return tl::unexpected(errors::IoError::from_errno(EISDIR));
    }
    // A pipe, socket or device would block the reader or never end.
    if (!S_ISREG(info.st_mode)) {
        return tl::unexpected(errors::IoError::plain("not a regular file"));
    }
    return static_cast<std::uint64_t>(info.st_size);
}

} // namespace

tl::expected<FileDescriptor, errors::IoError> open_regular_file(const fs::path& path) {
    // Non-blocking, so that opening a FIFO put in the file's place returns at once and is then refused; no
    // terminal device at the path becomes ours.
    auto file = FileDescriptor::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!file) {
        return file;
    }
    if (auto size = regular_file_size(file->get()); !size) {
        return tl::unexpected(std::move(size.error()));
    }
    return file;
}

Result<std::string> read_open_file(int fd) {
    const auto size = regular_file_size(fd);
    if (!size) {
        return tl::unexpected(size.error());
    }
    const auto too_large = [] {
        return tl::unexpected(errors::IoError::plain(fmt::format("file larger than {} bytes", max_size)));
    };
    if (*size > max_size) {
        return too_large();
    }
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return tl::unexpected(errors::IoError::from_errno(errno));
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > max_size) {
            return too_large(); // it grew while being read
        }
    }
    if (!text_utf8::is_valid(text)) {
        return tl::unexpected(errors::IoError::plain("stream did not contain valid UTF-8"));
    }
    return text;
}

Result<std::optional<std::string>> read_text(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        return std::nullopt;
    }
    auto file = open_regular_file(path);
    if (!file) {
        return tl::unexpected(std::move(file.error()));
    }
    return read_open_file(file->get());
}

bool is_regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

Result<std::optional<json_io::Json>> read_json(const fs::path& path, json_io::Duplicates duplicates) {
    auto text = read_text(path);
    if (!text) {
        return tl::unexpected(text.error());
    }
    if (!*text) {
        return std::nullopt;
    }
    auto value = json_io::parse(**text, duplicates);
    if (!value) {
        return tl::unexpected(AppError(value.error()));
    }
    return std::move(*value);
}

Result<void> replace_at(int dir, const std::string& name, const Fill& fill) {
    static std::atomic<unsigned> counter{0};
    const std::string temp = fmt::format(".{}.{}-{}.partial", name, ::getpid(), counter.fetch_add(1));
    {
        const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            return tl::unexpected(errors::IoError::from_errno(errno));
        }
        const FileDescriptor file(fd);
        auto written = fill(file.get());
        if (written && ::fsync(file.get()) != 0) {
            written = tl::unexpected(errors::IoError::from_errno(errno));
        }
        if (!written) {
            ::unlinkat(dir, temp.c_str(), 0);
            return tl::unexpected(std::move(written.error()));
        }
    }
    // The rename replaces whatever has the name, a link included, and never writes through it.
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        const int code = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        return tl::unexpected(errors::IoError::from_errno(code));
    }
    return {};
}

namespace {

Result<void> write_in_place(const fs::path& path, std::string_view text) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            return tl::unexpected(errors::IoError::from_error_code(ec));
        }
    }
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    auto dir = FileDescriptor::open(parent.c_str(), O_PATH | O_DIRECTORY);
    if (!dir) {
        return tl::unexpected(std::move(dir.error()));
    }
    return replace_at(dir->get(), path.filename().string(), [&](int fd) { return write_all(fd, text); });
}

} // namespace

Result<void> write_text(const fs::path& path, std::string_view text) {
    // A read-only or full data directory shows where and why on the page, not only in a log.
    return write_in_place(path, text).map_error([&](AppError error) {
        if (auto* io = std::get_if<errors::IoError>(&error.payload)) {
            io->message = fmt::format("cannot write {}: {}", path.string(), io->message);
        }
        return error;
    });
}

Result<void> write_json(const fs::path& path, const json_io::Json& value) {
    return write_text(path, json_io::dump_pretty(value));
}

namespace {

// Renames without ever replacing `to`; file systems without RENAME_NOREPLACE get the same through a hard link.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL) {
        return -1;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        return -1;
    }
    ::unlink(from.c_str());
    return 0;
}

} // namespace

Result<fs::path> move_aside(const fs::path& path, std::string_view tag) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Two files set aside within one millisecond must not overwrite each other: never replace an existing name.
    for (int attempt = 0;; ++attempt) {
        fs::path target = path;
        target += attempt == 0 ? fmt::format(".unreadable-{}", ms) : fmt::format(".unreadable-{}-{}", ms, attempt);
        if (rename_no_replace(path, target) == 0) {
            logging::line(tag, "could not parse {}; kept it as {}", path.filename().string(),
                          target.filename().string());
            return target;
        }
        if (errno != EEXIST || attempt >= 1000) {
            return tl::unexpected(errors::IoError::from_errno(errno));
        }
    }
}

Result<void> set_aside_if_unusable(const fs::path& path, std::string_view tag,
                                   const std::function<bool(std::string_view)>& usable) {
    if (!stored_file::is_regular_file(path)) {
        return {};
    }
    const auto text = read_text(path);
    if (text && (!*text || usable(**text))) {
        return {};
    }
    return move_aside(path, tag).map([](const fs::path&) {});
}

namespace {

// The writer's process id of a temporary file of ours, ".<name>.<pid>-<n>.partial"; none for any other name.
std::optional<pid_t> partial_writer(std::string_view name) {
    constexpr std::string_view suffix = ".partial";
    if (!name.starts_with('.') || !name.ends_with(suffix)) {
        return std::nullopt;
    }
    name.remove_suffix(suffix.size());
    const auto dot = name.rfind('.');
    const auto dash = name.rfind('-');
    if (dot == 0 || dot == std::string_view::npos || dash == std::string_view::npos || dash < dot) {
        return std::nullopt;
    }
    const auto digits = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view pid = name.substr(dot + 1, dash - dot - 1);
    if (!digits(pid) || !digits(name.substr(dash + 1)) || pid.size() > 9) {
        return std::nullopt;
    }
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

} // namespace

void remove_stale_partials(const fs::path& dir) {
    std::error_code ec;
    int removed = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto writer = partial_writer(name);
        std::error_code type_ec;
        if (!writer || !it->is_regular_file(type_ec) || it->is_symlink(type_ec)) {
            continue;
        }
        // A writer that still runs (ours, or another process reusing the id) keeps its file.
        if (*writer == ::getpid() || ::kill(*writer, 0) == 0 || errno != ESRCH) {
            continue;
        }
        if (::unlink(it->path().c_str()) == 0) {
            ++removed;
        }
    }
    if (removed > 0) {
        logging::line("quillorbant", "removed {} temporary file(s) left by writes cut short", removed);
    }
}

} // namespace stored_file
