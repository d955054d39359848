#include "crash/rate_limits.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>

#include "file_descriptor.hpp"
#include "json_io.hpp"
#include "stored_file.hpp"

namespace crash {
namespace {

// Without a usable "Retry-After" a throttled client waits a minute, as the protocol asks.
constexpr std::chrono::seconds default_wait{60};
// A longer wait than a day is read as a day: a wrong header must not overflow the clock.
constexpr std::chrono::seconds longest_wait{24 * 60 * 60};

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Whole seconds; the HTTP-date form and anything else do not parse.
std::optional<std::chrono::seconds> seconds_of(std::string_view text) {
    text = trimmed(text);
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return std::chrono::seconds(std::min<std::uint64_t>(n, longest_wait.count()));
}

// The text up to the next `separator`, and the rest after it.
std::string_view take(std::string_view& rest, char separator) {
    const auto at = rest.find(separator);
    const std::string_view part = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    return part;
}

// The file of kept holds is a few lines; anything larger is not one of ours.
constexpr std::size_t max_file_size = 4096;
constexpr std::size_t max_kept = 16;

// A category as the protocol names them ("error", "session", "attachment"...), or "" for all of them.
bool category_name(std::string_view name) {
    return name.size() <= 32 &&
           std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

} // namespace

bool RateLimits::hold(std::string_view category, Clock::time_point until) {
    auto it = until_.find(category);
    if (it == until_.end()) {
        until_.emplace(std::string(category), until);
        return true;
    }
    if (until <= it->second) {
        return false;
    }
    it->second = until;
    return true;
}

bool RateLimits::update(long status, std::optional<std::string_view> retry_after,
                        std::optional<std::string_view> rate_limits, Clock::time_point now) {
    bool quota_read = false;
    bool longer = false;
    // "<seconds>:<category>;<category>...:<scope>[:...], ..."; no category names every one.
    std::string_view quotas = rate_limits.value_or("");
    while (!quotas.empty()) {
        std::string_view quota = take(quotas, ',');
        const auto wait = seconds_of(take(quota, ':'));
        if (!wait) {
            continue;
        }
        quota_read = true;
        std::string_view categories = trimmed(take(quota, ':'));
        if (categories.empty()) {
            longer = hold("", now + *wait) || longer;
        }
        while (!categories.empty()) {
            if (const auto name = trimmed(take(categories, ';')); !name.empty()) {
                longer = hold(name, now + *wait) || longer;
            }
        }
    }
    // An empty or unreadable header says nothing: the status and "Retry-After" still do.
    if (!quota_read && (status == 429 || status == 503)) {
        longer = hold("", now + (retry_after ? seconds_of(*retry_after) : std::nullopt).value_or(default_wait));
    }
    return longer;
}

void RateLimits::load(const std::filesystem::path& file, Clock::time_point now, WallClock::time_point wall_now) {
    auto open = stored_file::open_regular_file(file);
    struct stat st {};
    if (!open || ::fstat(open->get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > max_file_size) {
        return;
    }
    const auto text = stored_file::read_open_file(open->get());
    if (!text || text->size() > max_file_size) {
        return; // grown while it was read
    }
    const auto kept = json_io::parse(*text);
    if (!kept || !kept->is_object() || kept->size() > max_kept) {
        return;
    }
    const auto wall_seconds = std::chrono::duration_cast<std::chrono::seconds>(wall_now.time_since_epoch()).count();
    for (const auto& [category, until] : kept->items()) {
        if (!category_name(category) || !until.is_number_integer()) {
            continue;
        }
        const auto left = until.get<std::int64_t>() - wall_seconds;
        if (left > 0) {
            hold(category, now + std::chrono::seconds(std::min<std::int64_t>(left, longest_wait.count())));
        }
    }
}

tl::expected<void, std::string> RateLimits::save(const std::filesystem::path& file, Clock::time_point now,
                                                 WallClock::time_point wall_now) const {
    RateLimits all = *this;
    all.load(file, now, wall_now); // another process may have learnt holds of its own
    json_io::Json kept = json_io::Json::object();
    for (const auto& [category, until] : all.until_) {
        if (until > now) {
            const auto at = wall_now + std::chrono::duration_cast<WallClock::duration>(until - now);
            kept[category] = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count() + 1;
        }
    }
    // The directories above the data directory are the user's ($XDG_DATA_HOME); the data directory is ours.
    const auto dir = file.parent_path();
    std::error_code ignored;
    std::filesystem::create_directories(dir.parent_path(), ignored);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return tl::unexpected(errors::IoError::from_errno(errno).text());
    }
    auto opened = FileDescriptor::open(dir.c_str(), O_PATH | O_DIRECTORY);
    if (!opened) {
        return tl::unexpected(opened.error().text());
    }
    const std::string text = json_io::dump_compact(kept);
    auto written = stored_file::replace_at(opened->get(), file.filename().string(), [&](int fd) {
        if (::fchmod(fd, 0600) != 0) {
            return tl::expected<void, errors::IoError>(tl::unexpected(errors::IoError::from_errno(errno)));
        }
        return stored_file::write_all(fd, text);
    });
    if (!written) {
        return tl::unexpected(written.error().display());
    }
    return {};
}

bool RateLimits::limited(std::string_view category, Clock::time_point now) const {
    const auto held = [&](std::string_view key) {
        const auto it = until_.find(key);
        return it != until_.end() && now < it->second;
    };
    return held("") || held(category);
}

} // namespace crash
