#pragma once
// What the error-reporting service has asked this client to hold back, and until when. A service answers 429
// (or 503) when it is throttling a project; it says for how long in "Retry-After", or per kind of record in the
// envelope protocol's "X-Sentry-Rate-Limits" header, which then takes precedence (unless it names no quota that
// parses). Records that arrive while their kind is held back are dropped, not queued: a backlog sent the moment
// the limit ends would only be throttled again. The holds outlive the process that learnt them: they are kept in
// a small file of the data directory, which the next start and the process that reports a native crash read.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace crash {

class RateLimits {
public:
    using Clock = std::chrono::steady_clock;

    using WallClock = std::chrono::system_clock;

    // Reads one answer of the service: its status and the two headers when it sent them. True when it holds
    // anything back longer than before.
    bool update(long status, std::optional<std::string_view> retry_after, std::optional<std::string_view> rate_limits,
                Clock::time_point now);

    // Whether records of `category` ("error" for events, "session") are held back at `now`.
    bool limited(std::string_view category, Clock::time_point now) const;

    // Adds the holds kept in `file`, written by this or another process. The file is not trusted: anything but a
    // small regular file of category names and times is ignored, and no hold read from it lasts beyond a day.
    void load(const std::filesystem::path& file, Clock::time_point now, WallClock::time_point wall_now);
    // Keeps the holds still in force, with those already in the file, in `file` (0600).
    tl::expected<void, std::string> save(const std::filesystem::path& file, Clock::time_point now,
                                         WallClock::time_point wall_now) const;

private:
    // Keyed by category; "" holds back every category.
    std::map<std::string, Clock::time_point, std::less<>> until_;

    bool hold(std::string_view category, Clock::time_point until);
};

} // namespace crash
