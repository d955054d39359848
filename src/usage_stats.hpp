#pragma once
// Usage statistics: words, recorded seconds and dictations in all, per local calendar day and for today, and the
// streak of consecutive days with a dictation, kept in "usage_stats.json"; and the view the usage page shows.
// Nothing here reports a failure: a file that cannot be used reads as the all-zero record and a failed write
// loses the change. Every function that takes `now` reads the clock once through it, so tests can move it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "app_handle.hpp"
#include "errors.hpp"
#include "json_io.hpp"

namespace usage_stats {

using TimePoint = std::chrono::system_clock::time_point;

inline constexpr std::size_t max_active_days = 90;
inline constexpr int strip_days = 90;
inline constexpr int window_days = 7;

// One local calendar day with dictation.
struct DayActivity {
    std::string date; // "%Y-%m-%d"
    std::uint64_t words = 0;
    double recording_secs = 0.0;

    bool operator==(const DayActivity&) const = default;
};

// The stored record; the all-zero value is what a missing or unusable file reads as.
struct UsageStatsFile {
    std::uint64_t total_words = 0;
    double total_recording_secs = 0.0;
    std::uint64_t total_dictations = 0;
    std::uint32_t current_streak = 0;
    std::uint32_t best_streak = 0;
    std::optional<std::string> last_active_day;
    std::optional<std::string> day_key; // the day words_today and dictations_today belong to
    std::uint64_t words_today = 0;
    std::uint64_t dictations_today = 0;
    std::vector<DayActivity> active_days; // ascending by date, at most 90

    bool operator==(const UsageStatsFile&) const = default;
};

// One cell of the 90-day strip.
struct ActivityDayView {
    std::string date;
    std::uint8_t level = 0; // 0 without words, else the quarter of the busiest day's words reached, 1 to 4
    std::uint64_t words = 0;

    bool operator==(const ActivityDayView&) const = default;
};

// The answer of "get_usage_stats".
struct UsageStatsView {
    std::uint64_t total_words = 0;
    std::uint32_t current_streak = 0;
    std::uint32_t best_streak = 0;
    std::uint32_t words_per_minute = 0;
    std::uint32_t words_per_minute_7d = 0;
    std::uint64_t dictations_today = 0;
    std::uint64_t words_today = 0;
    std::uint64_t words_last_7_days = 0;
    std::uint64_t total_dictations = 0;
    bool has_data = false;
    std::optional<std::string> insight;
    std::vector<ActivityDayView> recent_activity; // the 90 days ending today, oldest first
};

struct WindowTotals {
    std::uint64_t words = 0;
    double secs = 0.0;
};

json_io::Json to_json(const UsageStatsFile& record);
json_io::JsonResult<UsageStatsFile> from_json(const json_io::Json& value);
json_io::Json to_json(const UsageStatsView& view);

// The address (host and path, no scheme) that the feedback insight ends with; a build setting that the usage
// page links as well.
std::string_view feedback_address();

// The data directory joined with "usage_stats.json", or "app data dir: <why>".
tl::expected<std::filesystem::path, std::string> stats_path(const AppHandle& app);

UsageStatsFile load(const AppHandle& app);
// The whole record written, or why it could not be (the file then keeps what it held).
Result<void> save(const AppHandle& app, const UsageStatsFile& record);

// Counts one pasted dictation: its words (runs of characters that are not White_Space) and audio seconds.
// A text without words changes nothing. A record that cannot be stored is the error; the file keeps the count
// it had, so that the usage page shows what is stored.
Result<void> record_dictation(const AppHandle& app, std::string_view text, double audio_secs,
                              TimePoint now = std::chrono::system_clock::now());

// Brings the record up to the current day, writes it back when that changed it, and builds the view.
UsageStatsView get_usage_stats(const AppHandle& app, TimePoint now = std::chrono::system_clock::now());

// Local calendar dates as "%Y-%m-%d", in the zone the system has at the call (TZ, else /etc/localtime). Yesterday
// is the calendar day before today, also across a change of daylight-saving time.
std::string today_ymd(TimePoint now = std::chrono::system_clock::now());
std::string yesterday_ymd(TimePoint now = std::chrono::system_clock::now());

// Words and seconds of the entries dated from six days before today to today.
WindowTotals window_totals(const std::vector<DayActivity>& days, TimePoint now = std::chrono::system_clock::now());

} // namespace usage_stats
