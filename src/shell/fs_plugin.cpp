#include "shell/fs_plugin.hpp"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "errors.hpp"
#include "file_descriptor.hpp"
#include "owned.hpp"
#include "shell/access.hpp"
#include "stored_file.hpp"

namespace shell::fs_plugin {
namespace fs = std::filesystem;
using json_io::Json;

namespace {

using Directory = Owned<DIR, closedir>;

Reply os_error(int code) {
    return tl::unexpected(errors::IoError::from_errno(code).text());
}

// The checked path is only a name: between the check and the operation a folder inside may become a link that
// leads out. So every operation opens the data directory once and has the kernel resolve the rest beneath it,
// refusing any step (through a link or "..") that would leave it.
struct Beneath {
    FileDescriptor root;
    fs::path relative; // empty for the data directory itself
    std::string requested;

    Reply refused() const { return tl::unexpected(fmt::format("path not allowed: {:?}", requested)); }

    // Opens `path` (relative to the data directory) with open(2)'s flags; the failure is errno's.
    tl::expected<FileDescriptor, int> open(const fs::path& path, int flags) const {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const char* name = path.empty() ? "." : path.c_str();
        for (int attempt = 0;; ++attempt) {
            const long fd = ::syscall(SYS_openat2, root.get(), name, &how, sizeof how);
            if (fd >= 0) {
                return FileDescriptor(static_cast<int>(fd));
            }
            // EAGAIN: a rename elsewhere raced with the lookup, which the kernel cannot then vouch for.
            if (errno != EINTR && !(errno == EAGAIN && attempt < 100)) {
                return tl::unexpected(errno);
            }
        }
    }

    // An open failure as the page reads it: a way out is a refusal like the scope check's.
    Reply fault(int code) const { return code == EXDEV || code == ELOOP ? refused() : os_error(code); }
};

// The directory that holds the target, open, and the target's name in it. The data directory itself is no
// target: it cannot be removed, renamed or written over.
struct Entry {
    FileDescriptor dir;
    std::string name;
};

tl::expected<Entry, Reply> entry_of(const Beneath& at, const fs::path& relative) {
    if (relative.empty()) {
        return tl::unexpected(at.refused());
    }
    auto dir = at.open(relative.parent_path(), O_PATH | O_DIRECTORY);
    if (!dir) {
        return tl::unexpected(at.fault(dir.error()));
    }
    return Entry{std::move(*dir), relative.filename().string()};
}

// The argument `key` as a path inside the data directory: checked against the scope (links resolved), then
// made relative to the data directory that the operation will open.
tl::expected<Beneath, std::string> scoped(const AppHandle& app, const Json& args, std::string_view key) {
    auto root = app.app_data_dir();
    if (!root) {
        return tl::unexpected("app data dir: " + root.error());
    }
    auto text = args.is_object() ? json_io::string_field(args, key)
                                 : tl::unexpected(errors::JsonError{"expected an object", {}, {}});
    if (!text) {
        return tl::unexpected(fmt::format("invalid args `{}`: {}", key, text.error().text()));
    }
    auto target = access::within_scope(*root, *text);
    if (!target) {
        return tl::unexpected(target.error());
    }
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(*root, ec);
    (void)stored_file::create_directories(base); // a failure shows as the open's
    auto dir = FileDescriptor::open(base.c_str(), O_PATH | O_DIRECTORY);
    if (!dir) {
        return tl::unexpected(dir.error().text());
    }
    fs::path relative = target->lexically_relative(base);
    if (relative == ".") {
        relative.clear();
    }
    return Beneath{std::move(*dir), std::move(relative), *text};
}

bool flag(const Json& args, std::string_view key) {
    const Json* value = args.is_object() ? json_io::optional_field(args, key) : nullptr;
    return value && value->is_boolean() && value->get<bool>();
}

Reply done() {
    return Json(nullptr);
}

// Creates every missing directory of `relative`, each one beneath the data directory.
Reply make_directories(const Beneath& at, const fs::path& relative) {
    fs::path prefix;
    for (const auto& part : relative) {
        auto entry = entry_of(at, prefix / part);
        if (!entry) {
            return entry.error();
        }
        prefix /= part;
        if (auto made = stored_file::make_directory_at(entry->dir.get(), entry->name.c_str());
            !made && made.error() != EEXIST) {
            return os_error(made.error());
        }
    }
    // A file in the way shows here.
    auto made = at.open(relative, O_PATH | O_DIRECTORY);
    return made ? done() : at.fault(made.error());
}

Reply stat_of(const Beneath& at) {
    auto file = at.open(at.relative, O_PATH);
    struct stat info {};
    if (!file) {
        return at.fault(file.error());
    }
    if (::fstat(file->get(), &info) != 0) {
        return os_error(errno);
    }
    Json out = Json::object();
    out["is_file"] = S_ISREG(info.st_mode);
    out["is_directory"] = S_ISDIR(info.st_mode);
    out["size"] = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
    return out;
}

Reply list(const Beneath& at) {
    auto opened = at.open(at.relative, O_RDONLY | O_DIRECTORY);
    if (!opened) {
        return at.fault(opened.error());
    }
    const Directory dir(::fdopendir(opened->get()));
    if (!dir) {
        return os_error(errno);
    }
    (void)opened->release(); // the directory stream closes it now
    Json entries = Json::array();
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // A link is followed for its kind, as a listing shows it; one that cannot be followed is neither.
        struct stat own {};
        struct stat followed {};
        const bool link =
            ::fstatat(::dirfd(dir.get()), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
        const bool found = ::fstatat(::dirfd(dir.get()), entry->d_name, &followed, 0) == 0;
        entries.push_back(Json{{"name", std::string(name)},
                               {"is_directory", found && S_ISDIR(followed.st_mode)},
                               {"is_file", found && S_ISREG(followed.st_mode)},
                               {"is_symlink", link}});
    }
    return entries;
}

// Directories nest no deeper than this below the one removed; each level holds a descriptor.
constexpr int max_removal_depth = 256;

// Removes `name` in `dir` and, when it is a directory, everything in it; links are removed, never followed.
int remove_tree(int dir, const char* name, int depth) {
    if (::unlinkat(dir, name, 0) == 0) {
        return 0;
    }
    if (errno != EISDIR) {
        return errno;
    }
    if (depth >= max_removal_depth) {
        return ELOOP;
    }
    FileDescriptor opened(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid()) {
        return errno;
    }
    const Directory children(::fdopendir(opened.get()));
    if (!children) {
        return errno;
    }
    (void)opened.release(); // the directory stream closes it now
    while (const dirent* child = ::readdir(children.get())) {
        const std::string_view child_name = child->d_name;
        if (child_name == "." || child_name == "..") {
            continue;
        }
        if (const int code = remove_tree(::dirfd(children.get()), child->d_name, depth + 1); code != 0) {
            return code;
        }
    }
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

Reply remove(const Beneath& at, bool recursive) {
    auto entry = entry_of(at, at.relative);
    if (!entry) {
        return entry.error();
    }
    const char* name = entry->name.c_str();
    if (recursive) {
        const int code = remove_tree(entry->dir.get(), name, 0);
        return code == 0 || code == ENOENT ? done() : os_error(code);
    }
    if (::unlinkat(entry->dir.get(), name, 0) == 0 ||
        (errno == EISDIR && ::unlinkat(entry->dir.get(), name, AT_REMOVEDIR) == 0)) {
        return done();
    }
    return os_error(errno);
}

Reply write(const Beneath& at, std::string_view contents) {
    if (auto parents = make_directories(at, at.relative.parent_path()); !parents) {
        return parents;
    }
    auto entry = entry_of(at, at.relative);
    if (!entry) {
        return entry.error();
    }
    auto written = stored_file::replace_at(entry->dir.get(), entry->name,
                                           [&](int fd) { return stored_file::write_all(fd, contents); });
    return written ? done() : Reply(tl::unexpected(written.error().display()));
}

Reply copy(const Beneath& from, const Beneath& to) {
    auto source = from.open(from.relative, O_RDONLY | O_NONBLOCK);
    if (!source) {
        return from.fault(source.error());
    }
    struct stat info {};
    if (::fstat(source->get(), &info) != 0) {
        return os_error(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return tl::unexpected(std::string("the source is not a regular file"));
    }
    auto entry = entry_of(to, to.relative);
    if (!entry) {
        return entry.error();
    }
    auto copied =
        stored_file::replace_at(entry->dir.get(), entry->name, [&](int fd) -> tl::expected<void, errors::IoError> {
            for (;;) {
                const ssize_t n = ::sendfile(fd, source->get(), nullptr, 1u << 20);
                if (n == 0) {
                    return {};
                }
                if (n < 0 && errno != EINTR) {
                    return tl::unexpected(errors::IoError::from_errno(errno));
                }
            }
        });
    return copied ? done() : Reply(tl::unexpected(copied.error().display()));
}

Reply rename(const Beneath& from, const Beneath& to) {
    auto source = entry_of(from, from.relative);
    if (!source) {
        return source.error();
    }
    auto target = entry_of(to, to.relative);
    if (!target) {
        return target.error();
    }
    if (::renameat(source->dir.get(), source->name.c_str(), target->dir.get(), target->name.c_str()) != 0) {
        return os_error(errno);
    }
    return done();
}

// Runs `op` on the scoped path of `key`.
template <typename Op> Handler on_path(std::string_view key, Op op) {
    return [key, op](const AppHandle& app, const Json& args) -> Reply {
        auto path = scoped(app, args, key);
        if (!path) {
            return tl::unexpected(path.error());
        }
        return op(*path, args);
    };
}

// Runs `op` on the scoped paths "from" and "to".
template <typename Op> Handler on_pair(Op op) {
    return [op](const AppHandle& app, const Json& args) -> Reply {
        auto from = scoped(app, args, "from");
        if (!from) {
            return tl::unexpected(from.error());
        }
        auto to = scoped(app, args, "to");
        if (!to) {
            return tl::unexpected(to.error());
        }
        return op(*from, *to);
    };
}

} // namespace

std::map<std::string, Handler, std::less<>> handlers() {
    std::map<std::string, Handler, std::less<>> h;
    h["fs:read_text_file"] = on_path("path", [](const Beneath& at, const Json&) -> Reply {
        // Non-blocking, so that a FIFO is refused rather than waited on; the size is bounded like a stored file's.
        auto file = at.open(at.relative, O_RDONLY | O_NONBLOCK);
        if (!file) {
            return at.fault(file.error());
        }
        auto text = stored_file::read_open_file(file->get());
        return text ? Reply(Json(std::move(*text))) : Reply(tl::unexpected(text.error().display()));
    });
    h["fs:write_text_file"] = on_path("path", [](const Beneath& at, const Json& args) -> Reply {
        auto contents = json_io::string_field(args, "contents");
        if (!contents) {
            return tl::unexpected(fmt::format("invalid args `contents`: {}", contents.error().text()));
        }
        return write(at, *contents);
    });
    h["fs:read_dir"] = on_path("path", [](const Beneath& at, const Json&) { return list(at); });
    h["fs:exists"] = on_path(
        "path", [](const Beneath& at, const Json&) -> Reply { return Json(at.open(at.relative, O_PATH).has_value()); });
    h["fs:stat"] = on_path("path", [](const Beneath& at, const Json&) { return stat_of(at); });
    h["fs:mkdir"] = on_path("path", [](const Beneath& at, const Json& args) -> Reply {
        if (flag(args, "recursive")) {
            return make_directories(at, at.relative);
        }
        if (at.relative.empty()) {
            return done(); // the data directory is there
        }
        auto entry = entry_of(at, at.relative);
        if (!entry) {
            return entry.error();
        }
        const auto made = stored_file::make_directory_at(entry->dir.get(), entry->name.c_str());
        if (made) {
            return done();
        }
        // An existing directory is no failure, as the standard library has it; a file of that name is.
        const int code = made.error();
        struct stat info {};
        const bool is_dir = ::fstatat(entry->dir.get(), entry->name.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode);
        return code == EEXIST && is_dir ? done() : os_error(code);
    });
    h["fs:remove"] =
        on_path("path", [](const Beneath& at, const Json& args) { return remove(at, flag(args, "recursive")); });
    h["fs:rename"] = on_pair(rename);
    h["fs:copy_file"] = on_pair(copy);
    return h;
}

} // namespace shell::fs_plugin
