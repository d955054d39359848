/*
 * Checks how usage statistics name local days, sum up the last seven of them and read their stored
 * form. The date tests set a time zone first and then pass explicit instants, so the results
 * depend neither on the machine's clock nor on its zone. The reader test feeds JSON through
 * `json_io::parse` and `usage_stats::from_json` and compares only whether it is accepted.
 */
#include <gtest/gtest.h>

#include "json_io.hpp"
#include "support/time_zone.hpp"
#include "usage_stats.hpp"

namespace {
using test_support::local_time;
using test_support::ScopedTimeZone;

// A POSIX rule: one hour ahead of UTC, and two from the last Sunday of March to the last Sunday of
// October. In 2024 those are 31 March and 27 October.
constexpr const char* berlin = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST(UsageDatesTest, TodayAndYesterdayAreLocalCalendarDays) {
    ScopedTimeZone zone(berlin);
    // The two clock-change cases fail if yesterday is found by subtracting 24 hours. From 1 April
    // 00:30 that gives 30 March 23:30, and from 27 October 23:30 it gives 27 October 00:30.
    const struct {
        std::chrono::system_clock::time_point now;
        const char* today;
        const char* yesterday;
    } cases[] = {
        {local_time(2024, 6, 15, 12), "2024-06-15", "2024-06-14"},
        {local_time(2024, 6, 15, 0, 5), "2024-06-15", "2024-06-14"},
        {local_time(2025, 1, 1, 0, 10), "2025-01-01", "2024-12-31"},
        {local_time(2024, 3, 1, 9), "2024-03-01", "2024-02-29"},
        // The first hour after the 23-hour day: 86,400 s earlier lies two days back.
        {local_time(2024, 4, 1, 0, 30), "2024-04-01", "2024-03-31"},
        // The last hour of the 25-hour day: 86,400 s earlier is still today.
        {local_time(2024, 10, 27, 23, 30), "2024-10-27", "2024-10-26"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usage_stats::today_ymd(c.now), c.today);
        EXPECT_EQ(usage_stats::yesterday_ymd(c.now), c.yesterday) << c.today;
    }
}

TEST(UsageDatesTest, TheSameInstantIsAnotherDayInAnotherZone) {
    const auto instant = std::chrono::sys_days{std::chrono::year{2024} / 6 / 30} + std::chrono::hours{12};
    {
        // The block ends this zone object's life before the next one is built.
        ScopedTimeZone zone("UTC0");
        EXPECT_EQ(usage_stats::today_ymd(instant), "2024-06-30");
    }
    // POSIX offsets count westwards, so -14 means 14 hours ahead of UTC: noon on 30 June is 02:00
    // on 1 July.
    ScopedTimeZone zone("<+14>-14");
    EXPECT_EQ(usage_stats::today_ymd(instant), "2024-07-01");
}

TEST(UsageDatesTest, AZoneSetWhileRunningCountsFromTheNextCall) {
    const auto instant = std::chrono::sys_days{std::chrono::year{2024} / 6 / 30} + std::chrono::hours{12};
    ScopedTimeZone zone("UTC0");
    EXPECT_EQ(usage_stats::today_ymd(instant), "2024-06-30");
    // As the environment of a running program changes it: no tzset() of the caller's.
    ::setenv("TZ", "<+14>-14", 1);
    EXPECT_EQ(usage_stats::today_ymd(instant), "2024-07-01");
    EXPECT_EQ(usage_stats::yesterday_ymd(instant), "2024-06-30");
}

TEST(UsageDatesTest, WindowHoldsTodayAndTheSixDaysBefore) {
    ScopedTimeZone zone(berlin);
    // The outside and malformed records carry words in the thousands, so counting one by mistake
    // would show in the total.
    const std::vector<usage_stats::DayActivity> days = {
        {"2024-03-24", 1000, 100}, // seven days back: outside
        {"2024-03-25", 10, 5},     // six days back
        {"2024-03-28", 20, -3},    // negative seconds count as none
        {"2024-3-29", 4000, 100},  // not in the written form: skipped
        {"2024-02-30", 4000, 100}, // not a day of the calendar
        {"2024-03-31", 30, 7.5},   // today, the 23-hour day
        {"2024-04-01", 5000, 100}, // tomorrow
    };
    // 10 + 20 + 30 words and 5 + 0 + 7.5 seconds. The record with negative seconds still
    // contributes its words.
    const auto totals = usage_stats::window_totals(days, local_time(2024, 3, 31, 23, 59));
    EXPECT_EQ(totals.words, 60u);
    EXPECT_DOUBLE_EQ(totals.secs, 12.5);
}

TEST(UsageStatsFileTest, ReaderRules) {
    // The seven required fields without braces, so that cases can append optional ones. Cases that
    // spoil a required field are written out in full, since appending it again would repeat a key,
    // which the parser refuses for a different reason.
    const std::string base = R"("total_words":5,"total_recording_secs":2,"total_dictations":1,"current_streak":1,)"
                             R"("best_streak":1,"words_today":5,"dictations_today":1)";
    const struct {
        std::string json;
        bool reads;
    } cases[] = {
        {"{" + base + "}", true},
        {"{" + base + R"(,"last_active_day":null,"day_key":"2024-01-01","future":[1])" + "}", true},
        {"{" + base + R"(,"active_days":[{"date":"x","words":1}])" + "}", true},
        {"{" + base + R"(,"active_days":[{"date":"x"}])" + "}", false},
        {"{" + base + R"(,"active_days":[{"date":"x","words":1,"recording_secs":null}])" + "}", false},
        {"{" + base + R"(,"active_days":null)" + "}", false},
        {"{" + base + R"(,"day_key":5)" + "}", false},
        {R"({"total_words":5,"total_recording_secs":2,"total_dictations":1,"current_streak":1,"best_streak":1,)"
         R"("dictations_today":1})",
         false}, // words_today missing
        {R"({"total_words":-5,"total_recording_secs":2,"total_dictations":1,"current_streak":1,"best_streak":1,)"
         R"("words_today":5,"dictations_today":1})",
         false},
        {R"({"total_words":5.5,"total_recording_secs":2,"total_dictations":1,"current_streak":1,"best_streak":1,)"
         R"("words_today":5,"dictations_today":1})",
         false},
        {R"({"total_words":5,"total_recording_secs":2,"total_dictations":1,"current_streak":4294967296,)"
         R"("best_streak":1,"words_today":5,"dictations_today":1})",
         false},
        {R"({"total_words":5,"total_recording_secs":"2","total_dictations":1,"current_streak":1,"best_streak":1,)"
         R"("words_today":5,"dictations_today":1})",
         false},
        {"[]", false},
    };
    // `recording_secs` may be left out of a day but may not be null, and the date "x" is accepted,
    // as the reader does not check day names. The streak 4294967296 is 2^32, one more than 32
    // unsigned bits hold.
    for (const auto& c : cases) {
        const auto read = json_io::parse(c.json).and_then(usage_stats::from_json);
        EXPECT_EQ(read.has_value(), c.reads) << c.json;
    }
}

} // namespace
