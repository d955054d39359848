/*
 * Keeps a JSON record of dictation counts and turns it into the figures and the activity strip of
 * the usage view. record_dictation and get_usage_stats both change the record through a callback
 * given to with_record, which loads and saves around it under a single lock. Days are stored as
 * local YYYY-MM-DD text, and a stored day later than today is taken as today when counters and
 * streaks are rolled over. Integer counters stop at their maximum instead of wrapping. The view is
 * built after the lock is released, from a copy made inside the callback.
 */
#include "usage_stats.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "log.hpp"
#include "stored_file.hpp"
#include "text_unicode.hpp"

#ifndef QUILLORBANT_FEEDBACK_ADDRESS
#error "QUILLORBANT_FEEDBACK_ADDRESS is set by the build"
#endif

namespace usage_stats {
namespace fs = std::filesystem;
namespace chr = std::chrono;
using json_io::Json;
using json_io::JsonResult;

namespace {

constexpr std::string_view log_tag = "usage";
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

// Compares by subtracting, because a + b could wrap before it is tested. With a = u64_max and b =
// 1, a is greater than u64_max - 1 and the maximum is returned.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > u64_max - b ? u64_max : a + b;
}

// Seconds as they are counted: negative, NaN and infinite values (which JSON cannot hold) count as none.
double counted_secs(double secs) {
    // A single NaN or infinity added to a running total would spoil the sums that follow.
    return std::isfinite(secs) && secs > 0 ? secs : 0.0;
}

// ---- Local calendar days ----

// The zone is looked up afresh for each day: localtime_r keeps the one it first saw, while tzset reads TZ again
// and, without TZ, /etc/localtime once that has changed (a stat when it has not), so a zone set while the
// program runs counts from its next day computation on.
chr::sys_days local_day(TimePoint now) {
    const std::time_t t = chr::system_clock::to_time_t(now);
    ::tzset();
    std::tm tm{};
    // When the local conversion fails, the UTC date is used in its place.
    if (!localtime_r(&t, &tm)) {
        gmtime_r(&t, &tm);
    }
    // tm counts years from 1900 and months from 0, so tm_year 125 and tm_mon 0 become January
    // 2025. The result is a day, not an instant, so subtracting one day from it moves by the
    // calendar even where a local day lasts 23 or 25 hours.
    return chr::sys_days{chr::year{tm.tm_year + 1900} / chr::month{static_cast<unsigned>(tm.tm_mon + 1)} /
                         chr::day{static_cast<unsigned>(tm.tm_mday)}};
}

// Zero padding gives years 0 to 9999 the same width, so text order equals date order.
// record_dictation sorts by that, and parse_ymd accepts no other width.
std::string ymd_text(chr::sys_days day) {
    const chr::year_month_day ymd{day};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

// A date written "YYYY-MM-DD"; anything else, or a day the calendar does not have, is none.
std::optional<chr::sys_days> parse_ymd(std::string_view text) {
    // The length and both hyphens are checked first, so the loop below finds exactly eight other
    // positions, as many as `digits` holds.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    unsigned digits[8];
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 4 || i == 7) {
            continue;
        }
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        digits[n++] = static_cast<unsigned>(text[i] - '0');
    }
    const int year = static_cast<int>(digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3]);
    const chr::year_month_day ymd{chr::year{year}, chr::month{digits[4] * 10 + digits[5]},
                                  chr::day{digits[6] * 10 + digits[7]}};
    // Digits alone do not make a date: "2024-02-30" passes the loop as 2024, 2 and 30 and is
    // rejected here, before the conversion to sys_days.
    if (!ymd.ok()) {
        return std::nullopt;
    }
    return chr::sys_days{ymd};
}

// A stored day at or after today counts as today. A later one is the date of a zone ahead of this one (after
// travelling west, or a change of zone) or of a clock since put back: it is no new day and no break, so no count
// of today is lost and the streak goes on.
bool counts_as_today(const std::optional<std::string>& stored, chr::sys_days today) {
    const auto day = stored ? parse_ymd(*stored) : std::nullopt;
    // A missing or unreadable date gives false, so callers treat it like a day that has passed.
    return day && *day >= today;
}

// ---- Reading the record ----

JsonResult<std::uint32_t> read_u32(const Json& value) {
    // Read as 64 bits first, so that a number too large for the field becomes an error instead of
    // being cut down: 4294967296 would otherwise turn into 0.
    return json_io::read_u64(value).and_then([&](std::uint64_t v) -> JsonResult<std::uint32_t> {
        if (v > u32_max) {
            return tl::unexpected(errors::JsonError{fmt::format("invalid value: integer `{}`, expected u32", v),
                                                    std::nullopt, std::nullopt});
        }
        return static_cast<std::uint32_t>(v);
    });
}

JsonResult<DayActivity> day_from_json(const Json& value) {
    if (auto object = json_io::require_object(value, "struct DayActivity"); !object) {
        return tl::unexpected(object.error());
    }
    // The date is taken as plain text without a calendar check. window_totals later passes over an
    // entry whose date parse_ymd rejects.
    DayActivity day;
    json_io::Fields fields(value);
    fields.required("date", day.date, json_io::read_string)
        .required("words", day.words, json_io::read_u64)
        .optional("recording_secs", day.recording_secs, json_io::read_f64);
    if (fields.error) {
        return tl::unexpected(*fields.error);
    }
    return day;
}

JsonResult<std::vector<DayActivity>> days_from_json(const Json& value) {
    if (!value.is_array()) {
        return tl::unexpected(json_io::invalid_type(value, "a sequence"));
    }
    std::vector<DayActivity> days;
    for (const auto& element : value) {
        auto day = day_from_json(element);
        if (!day) {
            // One entry that cannot be read fails the whole list, and the entries already read are
            // dropped with it.
            return tl::unexpected(day.error());
        }
        days.push_back(std::move(*day));
    }
    return days;
}

// ---- The file, under its lock ----

JsonResult<UsageStatsFile> parse_record(std::string_view text) {
    // load_at and the check in save_at both judge a file by this function, so a file that loads as
    // a record is the same kind that a save may replace.
    return json_io::parse(text).and_then(from_json);
}

// Expects the caller to hold the file's lock and does not take it, because with_record has to hold
// that lock across both the load and the save.
UsageStatsFile load_at(const fs::path& path) {
    auto text = stored_file::read_text(path);
    // Two levels can be empty: the read may fail, or it may succeed without yielding a text.
    // Either way the result is the zero record.
    if (!text || !*text) {
        return {};
    }
    auto record = parse_record(**text);
    return record ? std::move(*record) : UsageStatsFile{};
}

Result<void> save_at(const fs::path& path, const UsageStatsFile& record) {
    // A file that cannot be read as a record made this one start from zero; keep it rather than replace it.
    auto aside = stored_file::set_aside_if_unusable(
        path, log_tag, [](std::string_view text) { return parse_record(text).has_value(); });
    // Going on after a failure here could overwrite the very file that was to be kept.
    if (!aside) {
        return aside;
    }
    return stored_file::write_json(path, to_json(record));
}

Result<fs::path> stored_path(const AppHandle& app) {
    return stats_path(app).map_error([](const std::string& why) { return AppError::settings(why); });
}

// One read-change-write cycle under the file's lock, so that a dictation and the usage page never lose each
// other's update. `change` returns whether the record must be written back; a record that could not be is
// returned as the error, and the file keeps what it held.
template <typename F> Result<void> with_record(const AppHandle& app, F&& change) {
    auto path = stored_path(app);
    // Without a path the callback still runs, on a zero record, so a caller that copies the record
    // out of it gets its values. The path error is returned only if there was something to store.
    if (!path) {
        UsageStatsFile zero;
        if (change(zero)) {
            return tl::unexpected(path.error());
        }
        return {};
    }
    // Held until this function returns, which makes load, change and save one step for other users
    // of the lock. The callback should not call load or save, since both ask for the same lock.
    std::lock_guard guard(stored_file::lock_for(*path));
    UsageStatsFile record = load_at(*path);
    // Edits made by a callback that returns false vanish with this local record. get_usage_stats
    // relies on that for a day entry it shows but does not store.
    if (change(record)) {
        return save_at(*path, record);
    }
    return {};
}

// ---- Building the view ----

// Brings day entries that add up to more words than were ever recorded back in line with the totals. Fewer is
// normal: the totals keep the words of days that dropped out of the 90 kept, and the entries stay as they are.
bool reconcile(UsageStatsFile& record) {
    std::uint64_t sum = 0;
    double secs_sum = 0.0;
    for (const auto& day : record.active_days) {
        sum = add_saturating(sum, day.words);
        secs_sum += counted_secs(day.recording_secs);
    }
    if (sum <= record.total_words) {
        return false;
    }
    // A total of zero leaves no words to share out, so the entries are removed altogether.
    if (record.total_words == 0) {
        record.active_days.clear();
        return true;
    }
    // Every entry but the last gets its share rounded down; the last gets the rest.
    const double total = static_cast<double>(record.total_words);
    std::uint64_t given = 0;
    // Not empty at this point: the sum can exceed the total only if some entry contributed words,
    // so days.back() below is valid.
    auto& days = record.active_days;
    // Entries of 30, 50 and 40 words sum to 120. Against a total of 100 the first two become 25
    // and 41 (from 41.67), and the last takes the remaining 34, so the entries add up to exactly
    // 100.
    for (std::size_t i = 0; i + 1 < days.size(); ++i) {
        const double share = std::floor(static_cast<double>(days[i].words) / static_cast<double>(sum) * total);
        // A total near the 64-bit limit can round up when converted to double, and casting such a
        // share back would be out of range. The exact integer is used instead.
        days[i].words = share >= total ? record.total_words : static_cast<std::uint64_t>(share);
        given = add_saturating(given, days[i].words);
    }
    // With very large totals, rounding in double can carry `given` past the total, and the
    // unsigned subtraction would then wrap to a huge count.
    days.back().words = given < record.total_words ? record.total_words - given : 0;

    // Seconds likewise, and only when they too exceed the total.
    const double total_secs = counted_secs(record.total_recording_secs);
    // Inside this branch secs_sum is above a total that is at least 0, so the division by it is
    // defined.
    if (secs_sum > total_secs) {
        double secs_given = 0.0;
        for (std::size_t i = 0; i + 1 < days.size(); ++i) {
            days[i].recording_secs = counted_secs(days[i].recording_secs) / secs_sum * total_secs;
            secs_given += days[i].recording_secs;
        }
        // Shares of seconds are not rounded down, so their sum can end a trace above the total;
        // the floor of 0 keeps the last entry from turning negative.
        days.back().recording_secs = std::max(0.0, total_secs - secs_given);
    }
    return true;
}

// Rounds to the nearest whole number of words per minute: 100 words in 40 seconds are 100 / 0.667,
// or 150. Results beyond 32 bits are held at the maximum, because casting an out-of-range double
// is undefined.
std::uint32_t rate(double words, double secs) {
    const double per_minute = std::round(words / (secs / 60.0));
    // Written as a negated comparison so that NaN, which compares false with everything, also
    // gives 0 and does not reach the cast.
    if (!(per_minute > 0)) {
        return 0;
    }
    return per_minute >= static_cast<double>(u32_max) ? u32_max : static_cast<std::uint32_t>(per_minute);
}

// The first rule that matches wins, so a busy day or week hides the streak text: 1000 words today
// with a 6-day streak give the feedback line. A streak of 0 or 1 gives no text on its own.
std::optional<std::string> insight(const UsageStatsFile& record, std::uint64_t words_7d) {
    if (record.total_dictations == 0) {
        return std::nullopt;
    }
    if (record.words_today >= 1000 || words_7d >= 2500) {
        return fmt::format("Hope you're loving the app. If you have any problems, we'd love your feedback at {}.",
                           feedback_address());
    }
    if (record.current_streak >= 4) {
        return fmt::format("{}-day streak. Nice consistency.", record.current_streak);
    }
    if (record.current_streak >= 2) {
        return fmt::format("{}-day streak. Keep it going.", record.current_streak);
    }
    return std::nullopt;
}

// Works in two passes, because a level is relative to the busiest day and that is known only once
// the cells are filled. Entries dated outside the strip do not take part in that maximum.
std::vector<ActivityDayView> strip(const std::vector<DayActivity>& days, chr::sys_days today) {
    std::vector<ActivityDayView> cells;
    cells.reserve(strip_days);
    std::uint64_t busiest = 0;
    // Counts back from 89 to 0, making a cell for each day whether or not it has an entry, so gaps
    // show as cells with zero words.
    for (int back = strip_days - 1; back >= 0; --back) {
        ActivityDayView cell;
        cell.date = ymd_text(today - chr::days{back});
        const auto found =
            std::find_if(days.begin(), days.end(), [&](const DayActivity& d) { return d.date == cell.date; });
        cell.words = found == days.end() ? 0 : found->words;
        busiest = std::max(busiest, cell.words);
        cells.push_back(std::move(cell));
    }
    for (auto& cell : cells) {
        if (cell.words > 0) {
            // `busiest` is at least this cell's words and therefore not zero. With 400 words on
            // the busiest day, 100 words give level 1, 101 give level 2 and 400 give level 4.
            const double quarters = std::ceil(static_cast<double>(cell.words) / static_cast<double>(busiest) * 4.0);
            cell.level = static_cast<std::uint8_t>(std::clamp(quarters, 1.0, 4.0));
        }
    }
    return cells;
}

} // namespace

std::string_view feedback_address() {
    return QUILLORBANT_FEEDBACK_ADDRESS;
}

// The keys must match those from_json reads, since a saved record comes back through it. An absent
// date is written as null, which the nullable readers there accept.
Json to_json(const UsageStatsFile& r) {
    const auto optional_text = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); };
    Json days = Json::array();
    for (const auto& day : r.active_days) {
        Json entry = Json::object();
        entry["date"] = day.date;
        entry["words"] = day.words;
        entry["recording_secs"] = day.recording_secs;
        days.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["total_words"] = r.total_words;
    out["total_recording_secs"] = r.total_recording_secs;
    out["total_dictations"] = r.total_dictations;
    out["current_streak"] = r.current_streak;
    out["best_streak"] = r.best_streak;
    out["last_active_day"] = optional_text(r.last_active_day);
    out["day_key"] = optional_text(r.day_key);
    out["words_today"] = r.words_today;
    out["dictations_today"] = r.dictations_today;
    out["active_days"] = std::move(days);
    return out;
}

JsonResult<UsageStatsFile> from_json(const Json& value) {
    if (auto object = json_io::require_object(value, "struct UsageStatsFile"); !object) {
        return tl::unexpected(object.error());
    }
    UsageStatsFile r;
    // The two dates and the day entries are optional, so a record without them can still load;
    // get_usage_stats deals with totals that have no day entries.
    json_io::Fields fields(value);
    fields.required("total_words", r.total_words, json_io::read_u64)
        .required("total_recording_secs", r.total_recording_secs, json_io::read_f64)
        .required("total_dictations", r.total_dictations, json_io::read_u64)
        .required("current_streak", r.current_streak, read_u32)
        .required("best_streak", r.best_streak, read_u32)
        .optional("last_active_day", r.last_active_day, json_io::nullable(json_io::read_string))
        .optional("day_key", r.day_key, json_io::nullable(json_io::read_string))
        .required("words_today", r.words_today, json_io::read_u64)
        .required("dictations_today", r.dictations_today, json_io::read_u64)
        .optional("active_days", r.active_days, days_from_json);
    if (fields.error) {
        return tl::unexpected(*fields.error);
    }
    return r;
}

Json to_json(const UsageStatsView& v) {
    Json cells = Json::array();
    for (const auto& cell : v.recent_activity) {
        Json entry = Json::object();
        entry["date"] = cell.date;
        entry["level"] = cell.level;
        entry["words"] = cell.words;
        cells.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["total_words"] = v.total_words;
    out["current_streak"] = v.current_streak;
    out["best_streak"] = v.best_streak;
    out["words_per_minute"] = v.words_per_minute;
    out["words_per_minute_7d"] = v.words_per_minute_7d;
    out["dictations_today"] = v.dictations_today;
    out["words_today"] = v.words_today;
    out["words_last_7_days"] = v.words_last_7_days;
    out["total_dictations"] = v.total_dictations;
    out["has_data"] = v.has_data;
    // Written as null instead of being left out, so the key is present in every answer.
    out["insight"] = v.insight ? Json(*v.insight) : Json(nullptr);
    out["recent_activity"] = std::move(cells);
    return out;
}

tl::expected<fs::path, std::string> stats_path(const AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) {
        return tl::unexpected("app data dir: " + dir.error());
    }
    return *dir / "usage_stats.json";
}

// A data directory that cannot be found gives the same zero record as an unusable file, so callers
// cannot tell either from a program not yet used.
UsageStatsFile load(const AppHandle& app) {
    auto path = stats_path(app);
    if (!path) {
        return {};
    }
    std::lock_guard guard(stored_file::lock_for(*path));
    return load_at(*path);
}

// Replaces the record as a whole. The lock is not held between a caller's load and this call, so
// an update stored in between would be overwritten; changes that build on the stored values belong
// in with_record.
Result<void> save(const AppHandle& app, const UsageStatsFile& record) {
    auto path = stored_path(app);
    if (!path) {
        return tl::unexpected(path.error());
    }
    std::lock_guard guard(stored_file::lock_for(*path));
    return save_at(*path, record);
}

std::string today_ymd(TimePoint now) {
    return ymd_text(local_day(now));
}

std::string yesterday_ymd(TimePoint now) {
    return ymd_text(local_day(now) - chr::days{1});
}

WindowTotals window_totals(const std::vector<DayActivity>& days, TimePoint now) {
    const auto today = local_day(now);
    // Both ends count, hence the minus one: with today at 2025-03-10 the window starts on
    // 2025-03-04 and spans seven days.
    const auto first = today - chr::days{window_days - 1};
    WindowTotals totals;
    for (const auto& day : days) {
        const auto date = parse_ymd(day.date);
        // Entries dated after today are left out here, although counts_as_today accepts such dates
        // for the counters and the streak.
        if (date && *date >= first && *date <= today) {
            totals.words = add_saturating(totals.words, day.words);
            totals.secs += counted_secs(day.recording_secs);
        }
    }
    return totals;
}

Result<void> record_dictation(const AppHandle& app, std::string_view text, double audio_secs, TimePoint now) {
    const std::uint64_t words = text_unicode::word_count(text);
    if (words == 0) {
        return {};
    }
    // The dates are fixed before the lock is taken, so waiting for it across midnight cannot make
    // today and yesterday disagree.
    const auto today_day = local_day(now);
    const std::string today = ymd_text(today_day);
    const std::string yesterday = ymd_text(today_day - chr::days{1});
    const double secs = counted_secs(audio_secs);
    return with_record(app, [&](UsageStatsFile& r) {
        // day_key governs the daily counters and last_active_day the streak. They are separate
        // because get_usage_stats moves day_key forward on a day without any dictation.
        if (!counts_as_today(r.day_key, today_day)) {
            r.words_today = 0;
            r.dictations_today = 0;
        }
        r.day_key = today;
        // A dictation yesterday extends the streak; one today, or dated later, leaves it alone, so
        // further dictations on the same day do not count again. An older, missing or unreadable
        // date starts over at 1. With a streak of 4 last active on 2025-03-09, the first dictation
        // on 2025-03-10 makes it 5 and the second keeps it at 5.
        if (r.last_active_day == yesterday) {
            r.current_streak = r.current_streak == u32_max ? u32_max : r.current_streak + 1;
        } else if (!counts_as_today(r.last_active_day, today_day)) {
            r.current_streak = 1;
        }
        // Set only after the streak was decided, since that decision needs the previous date.
        r.last_active_day = today;
        r.best_streak = std::max(r.best_streak, r.current_streak);

        const auto found = std::find_if(r.active_days.begin(), r.active_days.end(),
                                        [&](const DayActivity& d) { return d.date == today; });
        if (found != r.active_days.end()) {
            found->words = add_saturating(found->words, words);
            found->recording_secs += secs;
        } else {
            r.active_days.push_back({today, words, secs});
        }
        // The entry just added need not be the newest, as dates ahead of today may already be
        // stored. The trimming below depends on ascending order to drop the oldest entries.
        std::stable_sort(r.active_days.begin(), r.active_days.end(),
                         [](const DayActivity& a, const DayActivity& b) { return a.date < b.date; });
        // With 91 entries the erased range covers just the first one. The totals are not reduced,
        // so they keep counting words of days no longer listed.
        if (r.active_days.size() > max_active_days) {
            r.active_days.erase(r.active_days.begin(),
                                r.active_days.end() - static_cast<std::ptrdiff_t>(max_active_days));
        }

        r.total_words = add_saturating(r.total_words, words);
        r.words_today = add_saturating(r.words_today, words);
        r.total_dictations = add_saturating(r.total_dictations, 1);
        r.dictations_today = add_saturating(r.dictations_today, 1);
        r.total_recording_secs += secs;
        return true;
    });
}

UsageStatsView get_usage_stats(const AppHandle& app, TimePoint now) {
    const auto today_day = local_day(now);
    const std::string today = ymd_text(today_day);
    const std::string yesterday = ymd_text(today_day - chr::days{1});
    UsageStatsFile r;
    auto saved = with_record(app, [&](UsageStatsFile& record) {
        bool changed = false;
        const bool new_day = !counts_as_today(record.day_key, today_day);
        if (new_day) {
            record.day_key = today;
            record.words_today = 0;
            record.dictations_today = 0;
            changed = true;
        }
        if (record.active_days.empty()) {
            // Totals without day entries: shown on the last active day, and stored only with another change.
            if (record.total_words > 0 && record.last_active_day) {
                record.active_days.push_back(
                    {*record.last_active_day, record.total_words, counted_secs(record.total_recording_secs)});
            }
        } else if (reconcile(record)) {
            changed = true;
        }
        // A streak last fed yesterday stays, because today may still continue it; an older or
        // unreadable date ends it. Last active on 2025-03-08 and viewed on 2025-03-10, it drops to
        // 0, while best_streak is kept. `changed` needs no setting here, as new_day has already
        // set it.
        if (new_day && record.last_active_day && !counts_as_today(record.last_active_day, today_day) &&
            *record.last_active_day != yesterday) {
            record.current_streak = 0;
        }
        // Today's words are part of the total, so a larger daily count is brought down to it.
        if (record.words_today > record.total_words) {
            record.words_today = record.total_words;
            changed = true;
        }
        // Copied last, after the adjustments above, so the view shows them even when nothing is
        // written or the save fails.
        r = record;
        return changed;
    });
    if (!saved) {
        // The view is still right; the file catches up at the next save that succeeds.
        logging::line(log_tag, "usage record not brought up to date: {}", saved.error().debug());
    }

    // Uses the adjusted entries, so a day entry added above for display counts here if its date
    // lies within the window.
    const WindowTotals window = window_totals(r.active_days, now);
    UsageStatsView view;
    view.total_words = r.total_words;
    view.current_streak = r.current_streak;
    view.best_streak = r.best_streak;
    // Requiring a full second rules out dividing by zero, and a NaN total fails the comparison and
    // shows 0.
    view.words_per_minute = r.total_words > 0 && r.total_recording_secs >= 1
                                ? rate(static_cast<double>(r.total_words), r.total_recording_secs)
                                : 0;
    // The weekly rate asks for more audio than the overall one: 80 words in 29 seconds still show
    // 0, while in 30 seconds they show 160.
    view.words_per_minute_7d =
        window.secs >= 30 && window.words > 0 ? rate(static_cast<double>(window.words), window.secs) : 0;
    view.dictations_today = r.dictations_today;
    view.words_today = r.words_today;
    view.words_last_7_days = window.words;
    view.total_dictations = r.total_dictations;
    view.has_data = r.total_dictations > 0;
    view.insight = insight(r, window.words);
    view.recent_activity = strip(r.active_days, today_day);
    return view;
}

} // namespace usage_stats
