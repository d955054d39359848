#pragma once
// What the error-reporting service has asked this client to hold back, and until when. A service answers 429
// (or 503) when it is throttling a project; it says for how long in "Retry-After", or per kind of record in the
// envelope protocol's "X-Sentry-Rate-Limits" header, which then takes precedence. Records that arrive while
// their kind is held back are dropped, not queued: a backlog sent the moment the limit ends would only be
// throttled again.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace crash {

class RateLimits {
public:
    using Clock = std::chrono::steady_clock;

    // Reads one answer of the service: its status and the two headers when it sent them.
    void update(long status, std::optional<std::string_view> retry_after, std::optional<std::string_view> rate_limits,
                Clock::time_point now);

    // Whether records of `category` ("error" for events, "session") are held back at `now`.
    bool limited(std::string_view category, Clock::time_point now) const;

private:
    // Keyed by category; "" holds back every category.
    std::map<std::string, Clock::time_point, std::less<>> until_;

    void hold(std::string_view category, Clock::time_point until);
};

} // namespace crash
