#include "stored_file.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>

#include <fcntl.h>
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

Result<std::optional<std::string>> read_text(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        return std::nullopt;
    }
    auto file = FileDescriptor::open(path.c_str(), O_RDONLY);
    if (!file) {
        return tl::unexpected(std::move(file.error()));
    }
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file->get(), buffer, sizeof buffer);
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
    }
    if (!text_utf8::is_valid(text)) {
        return tl::unexpected(errors::IoError::plain("stream did not contain valid UTF-8"));
    }
    return text;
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

Result<void> write_text(const fs::path& path, std::string_view text) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            return tl::unexpected(errors::IoError::from_error_code(ec));
        }
    }
    static std::atomic<unsigned> counter{0};
    const fs::path temp = path.parent_path() /
                          fmt::format(".{}.{}-{}.partial", path.filename().string(), ::getpid(), counter.fetch_add(1));
    {
        auto file = FileDescriptor::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (!file) {
            return tl::unexpected(std::move(file.error()));
        }
        auto written = write_all(file->get(), text);
        if (written && ::fsync(file->get()) != 0) {
            written = tl::unexpected(errors::IoError::from_errno(errno));
        }
        if (!written) {
            ::unlink(temp.c_str());
            return tl::unexpected(std::move(written.error()));
        }
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return tl::unexpected(errors::IoError::from_errno(code));
    }
    return {};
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
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return {};
    }
    const auto text = read_text(path);
    if (text && (!*text || usable(**text))) {
        return {};
    }
    return move_aside(path, tag).map([](const fs::path&) {});
}

} // namespace stored_file
