#include "crash/rate_limits.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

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

} // namespace

void RateLimits::hold(std::string_view category, Clock::time_point until) {
    auto it = until_.find(category);
    if (it == until_.end()) {
        until_.emplace(std::string(category), until);
    } else {
        it->second = std::max(it->second, until);
    }
}

void RateLimits::update(long status, std::optional<std::string_view> retry_after,
                        std::optional<std::string_view> rate_limits, Clock::time_point now) {
    if (rate_limits) {
        // "<seconds>:<category>;<category>...:<scope>[:...], ..."; no category names every one.
        std::string_view quotas = *rate_limits;
        while (!quotas.empty()) {
            std::string_view quota = take(quotas, ',');
            const auto wait = seconds_of(take(quota, ':'));
            if (!wait) {
                continue;
            }
            std::string_view categories = trimmed(take(quota, ':'));
            if (categories.empty()) {
                hold("", now + *wait);
            }
            while (!categories.empty()) {
                if (const auto name = trimmed(take(categories, ';')); !name.empty()) {
                    hold(name, now + *wait);
                }
            }
        }
        return;
    }
    if (status == 429 || status == 503) {
        hold("", now + (retry_after ? seconds_of(*retry_after) : std::nullopt).value_or(default_wait));
    }
}

bool RateLimits::limited(std::string_view category, Clock::time_point now) const {
    const auto held = [&](std::string_view key) {
        const auto it = until_.find(key);
        return it != until_.end() && now < it->second;
    };
    return held("") || held(category);
}

} // namespace crash
