#include "stored_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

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

tl::expected<void, int> make_directory_at(int dir, const char* name) {
    if (::mkdirat(dir, name, directory_mode) != 0) {
        return tl::unexpected(errno);
    }
    // A umask that takes the owner's own rights would leave a directory nobody can write in.
    if (::fchmodat(dir, name, directory_mode, 0) != 0) {
        return tl::unexpected(errno);
    }
    return {};
}

tl::expected<void, errors::IoError> create_directories(const fs::path& dir) {
    // The missing ones, innermost first; each is then made in one that exists.
    std::vector<fs::path> missing;
    fs::path at = dir.lexically_normal();
    if (!at.has_filename()) {
        at = at.parent_path(); // "a/b/" names "a/b"
    }
    std::error_code ec;
    for (; !at.empty() && at != at.root_path() && !fs::exists(at, ec); at = at.parent_path()) {
        missing.push_back(at);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another writer may have made it meanwhile; a file of that name fails below.
        if (auto made = make_directory_at(AT_FDCWD, it->c_str()); !made && made.error() != EEXIST) {
            return tl::unexpected(errors::IoError::from_errno(made.error()));
        }
    }
    if (!fs::is_directory(dir, ec)) {
        return tl::unexpected(errors::IoError::from_errno(ec ? ec.value() : ENOTDIR));
    }
    return {};
}

namespace {

// Takes the rights of group and others from an open file.
tl::expected<void, errors::IoError> narrow(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return tl::unexpected(errors::IoError::from_errno(errno));
    }
    if ((info.st_mode & 077) != 0 && ::fchmod(fd, info.st_mode & 07700) != 0) {
        return tl::unexpected(errors::IoError::from_errno(errno));
    }
    return {};
}

} // namespace

tl::expected<FileDescriptor, errors::IoError> open_private(const fs::path& path, int flags) {
    for (;;) {
        auto created = FileDescriptor::open(path.c_str(), flags | O_CREAT | O_EXCL, file_mode);
        if (created) {
            if (::fchmod(created->get(), file_mode) != 0) { // whatever the umask took
                return tl::unexpected(errors::IoError::from_errno(errno));
            }
            return created;
        }
        if (created.error().os_error != EEXIST) {
            return created;
        }
        auto existing = FileDescriptor::open(path.c_str(), flags & ~(O_CREAT | O_EXCL));
        if (!existing && existing.error().os_error == ENOENT) {
            continue; // removed in between: made anew
        }
        if (existing) {
            if (auto narrowed = narrow(existing->get()); !narrowed) {
                return tl::unexpected(std::move(narrowed.error()));
            }
        }
        return existing;
    }
}

void make_private(const fs::path& dir) {
    int narrowed = 0;
    const auto take_others_rights = [&](const fs::path& path, fs::file_status status) {
        const auto perms = status.permissions();
        constexpr auto others = fs::perms::group_all | fs::perms::others_all;
        std::error_code ec;
        if ((perms & others) != fs::perms::none && !fs::is_symlink(status)) {
            fs::permissions(path, perms & ~others, fs::perm_options::replace, ec);
            narrowed += ec ? 0 : 1;
        }
    };
    std::error_code ec;
    take_others_rights(dir, fs::status(dir, ec));
    if (ec) {
        return;
    }
    // The directory's own rights went first, so nobody else can change what is below it while it is walked.
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code status_ec;
        const auto status = it->symlink_status(status_ec);
        if (!status_ec) {
            take_others_rights(it->path(), status);
        }
    }
    if (narrowed > 0) {
        logging::line("quillorbant", "made the data directory private: took the rights of others from {} entries",
                      narrowed);
    }
}

namespace {

// The number that `digits` (decimal digits alone) spell; none for anything else.
std::optional<std::uint64_t> decimal(std::string_view digits) {
    std::uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto read = std::from_chars(digits.data(), end, value);
    return !digits.empty() && read.ec == std::errc() && read.ptr == end ? std::optional(value) : std::nullopt;
}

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
    // A rewrite never widens the mode: a file the user made stricter stays so.
    struct stat old {};
    const bool replaces_file = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    const mode_t mode = replaces_file ? (old.st_mode & file_mode) : file_mode;
    {
        const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode);
        if (fd < 0) {
            return tl::unexpected(errors::IoError::from_errno(errno));
        }
        const FileDescriptor file(fd);
        tl::expected<void, errors::IoError> written = {};
        if (::fchmod(file.get(), mode) != 0) { // the umask may have taken more, or the old file has less
            written = tl::unexpected(errors::IoError::from_errno(errno));
        }
        if (written) {
            written = fill(file.get());
        }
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
    if (path.has_parent_path()) {
        if (auto made = stored_file::create_directories(path.parent_path()); !made) {
            return tl::unexpected(std::move(made.error()));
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

// A copy of a file set aside: when, as "<name>.unreadable-<ms>[-<n>]" says, the n-th within its millisecond.
struct SetAside {
    std::uint64_t ms = 0;
    std::uint64_t n = 0;
    fs::path path;

    static std::optional<SetAside> named(const fs::path& entry, std::string_view name) {
        const std::string prefix = std::string(name) + ".unreadable-";
        const std::string file_name = entry.filename().string();
        std::string_view rest = file_name;
        if (!rest.starts_with(prefix)) {
            return std::nullopt;
        }
        rest.remove_prefix(prefix.size());
        const auto dash = rest.find('-');
        const auto ms = decimal(rest.substr(0, dash));
        const auto n =
            dash == std::string_view::npos ? std::optional<std::uint64_t>(0) : decimal(rest.substr(dash + 1));
        if (!ms || !n) {
            return std::nullopt;
        }
        return SetAside{*ms, *n, entry};
    }
    bool operator<(const SetAside& other) const { return std::tie(ms, n) < std::tie(other.ms, other.n); }
};

// The regular files beside `path` that are copies of it set aside, oldest first.
std::vector<SetAside> copies_of(const fs::path& path) {
    std::vector<SetAside> copies;
    const std::string name = path.filename().string();
    std::error_code ec;
    for (auto it = fs::directory_iterator(path.parent_path().empty() ? "." : path.parent_path(), ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (auto copy = SetAside::named(it->path(), name);
            copy && it->is_regular_file(type_ec) && !it->is_symlink(type_ec)) {
            copies.push_back(std::move(*copy));
        }
    }
    std::sort(copies.begin(), copies.end());
    return copies;
}

// Removes the copies of `path` set aside beyond the newest `kept_aside`.
void remove_older_copies(const fs::path& path, std::string_view tag) {
    auto copies = copies_of(path);
    if (copies.size() <= kept_aside) {
        return;
    }
    int removed = 0;
    for (auto it = copies.begin(); it != copies.end() - kept_aside; ++it) {
        removed += ::unlink(it->path.c_str()) == 0 ? 1 : 0;
    }
    if (removed > 0) {
        logging::line(tag, "removed {} older set-aside copies of {}", removed, path.filename().string());
    }
}

} // namespace

Result<fs::path> move_aside(const fs::path& path, std::string_view tag) {
    const auto ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // Names only ever grow, so that their order stays the order the copies were made in, whichever were removed;
    // and a name already there is never replaced.
    const auto copies = copies_of(path);
    std::uint64_t n = !copies.empty() && copies.back().ms == ms ? copies.back().n + 1 : 0;
    for (int attempt = 0;; ++attempt, ++n) {
        fs::path target = path;
        target += n == 0 ? fmt::format(".unreadable-{}", ms) : fmt::format(".unreadable-{}-{}", ms, n);
        if (rename_no_replace(path, target) == 0) {
            logging::line(tag, "could not parse {}; kept it as {}", path.filename().string(),
                          target.filename().string());
            remove_older_copies(path, tag);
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
    const std::string_view digits = name.substr(dot + 1, dash - dot - 1);
    const auto pid = decimal(digits);
    if (!pid || !decimal(name.substr(dash + 1)) || digits.size() > 9) {
        return std::nullopt;
    }
    return static_cast<pid_t>(*pid);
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
