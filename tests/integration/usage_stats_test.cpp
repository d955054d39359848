/*
 * Exercises the usage statistics against a real JSON file in a temporary home: what gets counted,
 * when a day or a streak turns over, how rates, levels and the insight text come out, and when the
 * file is written. A test either records dictations or saves a hand-made record, then asks for the
 * view at a chosen moment and reads the file back. Asking for the view is not a pure read: it can
 * move the record to a new day, correct it and store it, so the file is compared after that call.
 * Moments come from local_time, which makes the time zone in force part of the input.
 */
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "fakes/fake_app.hpp"
#include "support/temp_home.hpp"
#include "support/time_zone.hpp"
#include "usage_stats.hpp"

namespace {
namespace fs = std::filesystem;
using test_support::local_time;
using test_support::read_file;
using test_support::write_file;
using usage_stats::DayActivity;
using usage_stats::TimePoint;
using usage_stats::UsageStatsFile;

// Central European rules: summer time from the last Sunday of March to the last Sunday of October.
constexpr const char* berlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// The separators mix line feeds and no-break spaces, so the counts in the tables hold only if both
// split words and the trailing one adds nothing. words(4) ends its words with line feed, no-break
// space, no-break space, line feed; words(0) is empty.
std::string words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += i % 3 == 0 ? "word\n" : "word\u00a0";
    }
    return text;
}

// The address comes from feedback_address(), so a new address needs no change here, while the
// wording around it is pinned.
std::string feedback_text() {
    return "Hope you're loving the app. If you have any problems, we'd love your feedback at " +
           std::string(usage_stats::feedback_address()) + ".";
}

// Members are built in the order they stand and depend on it: data_dir needs home, and app and
// stats_file need data_dir. GoogleTest makes a new fixture object for each test, so no file
// carries over from one test to the next.
class UsageStatsTest : public ::testing::Test {
protected:
    test_support::ScopedTimeZone zone{berlin};
    test_support::TempHome home;
    fs::path data_dir = home.path() / "data" / "com.dorvane.quillorbant";
    fakes::FakeApp app{data_dir};
    fs::path stats_file = data_dir / "usage_stats.json";

    // Parses the bytes on disk instead of calling load, which answers an unusable file with a zero
    // record and would hide a bad write.
    UsageStatsFile stored() const {
        return json_io::parse(read_file(stats_file)).and_then(usage_stats::from_json).value();
    }
};

TEST_F(UsageStatsTest, WithoutAFileTheViewIsEmptyAndTheDayIsStored) {
    const auto now = local_time(2024, 3, 25, 9);
    const auto view = usage_stats::get_usage_stats(app, now);
    // The strip holds 90 days including today: 25 in March, 29 in February, 31 in January and the
    // last 5 of December, hence the start on 2023-12-27.
    const std::string expected_start =
        R"({"total_words":0,"current_streak":0,"best_streak":0,"words_per_minute":0,"words_per_minute_7d":0,)"
        R"("dictations_today":0,"words_today":0,"words_last_7_days":0,"total_dictations":0,"has_data":false,)"
        R"("insight":null,"recent_activity":[{"date":"2023-12-27","level":0,"words":0},)";
    // Comparing text pins the key order and the null for an absent insight. Only the beginning is
    // compared; the loop below covers the 90 cells.
    const std::string json = json_io::dump_compact(usage_stats::to_json(view));
    EXPECT_EQ(json.substr(0, expected_start.size()), expected_start);
    ASSERT_EQ(view.recent_activity.size(), 90u);
    EXPECT_EQ(view.recent_activity.back().date, "2024-03-25");
    for (const auto& cell : view.recent_activity) {
        EXPECT_EQ(cell.words, 0u);
        EXPECT_EQ(cell.level, 0u);
    }
    // The whole text is compared, so key order, indentation, 0.0 for seconds and the end without a
    // line feed are all fixed. Looking at the view has already set day_key, while last_active_day
    // waits for a real dictation.
    EXPECT_EQ(read_file(stats_file), R"({
  "total_words": 0,
  "total_recording_secs": 0.0,
  "total_dictations": 0,
  "current_streak": 0,
  "best_streak": 0,
  "last_active_day": null,
  "day_key": "2024-03-25",
  "words_today": 0,
  "dictations_today": 0,
  "active_days": []
})");

    // The same day again: nothing to bring up to date, nothing written.
    const std::string before = read_file(stats_file);
    // Backdating the file makes even a rewrite with identical bytes visible, which comparing the
    // contents alone would miss.
    const auto an_hour_ago = fs::last_write_time(stats_file) - std::chrono::hours{1};
    fs::last_write_time(stats_file, an_hour_ago);
    (void)usage_stats::get_usage_stats(app, now + std::chrono::hours{3});
    EXPECT_EQ(read_file(stats_file), before);
    EXPECT_EQ(fs::last_write_time(stats_file), an_hour_ago);
}

TEST_F(UsageStatsTest, AWeekOfDictation) {
    // One row of a running story. The rows share one file, so the expected numbers are cumulative
    // and inserting or moving a row changes the ones after it.
    struct Step {
        const char* what;
        TimePoint now;
        int words; // dictated words; -1: only look at the view
        double secs;
        // Streak, best streak, words today and total words are expected both in the file and in
        // the view.
        std::uint32_t streak;
        std::uint32_t best;
        const char* last_active; // in the file
        std::uint64_t words_today;
        std::uint64_t dictations_today;
        std::uint64_t total_words;
        const char* insight; // of the view afterwards; empty: none
    };
    // Two looks without dictation show the turnover: on the 26th the daily counts drop to 0 but
    // the streak of 1 stays, since yesterday was active; on the 30th the 29th was skipped, so the
    // streak becomes 0 while the best stays 4. The clock-change rows need calendar days, not
    // 24-hour steps: 24 hours before 00:30 on 1 April is 23:30 on 30 March, which skips the 31st,
    // and 24 hours before 23:30 on 27 October is still the 27th.
    const Step steps[] = {
        {"first dictation", local_time(2024, 3, 25, 10), 100, 40, 1, 1, "2024-03-25", 100, 1, 100, ""},
        {"same day", local_time(2024, 3, 25, 23, 59), 20, 20, 1, 1, "2024-03-25", 120, 2, 120, ""},
        {"next morning, before dictating", local_time(2024, 3, 26, 8), -1, 0, 1, 1, "2024-03-25", 0, 0, 120, ""},
        {"second day", local_time(2024, 3, 26, 9), 30, 10, 2, 2, "2024-03-26", 30, 1, 150,
         "2-day streak. Keep it going."},
        {"third day", local_time(2024, 3, 27, 0, 1), 1, 1, 3, 3, "2024-03-27", 1, 1, 151,
         "3-day streak. Keep it going."},
        {"fourth day", local_time(2024, 3, 28, 20), 5, 2, 4, 4, "2024-03-28", 5, 1, 156,
         "4-day streak. Nice consistency."},
        {"a day without dictation breaks the streak", local_time(2024, 3, 30, 9), -1, 0, 0, 4, "2024-03-28", 0, 0, 156,
         ""},
        {"starting again", local_time(2024, 3, 30, 10), 4, 2, 1, 4, "2024-03-30", 4, 1, 160, ""},
        {"the 23-hour day", local_time(2024, 3, 31, 23, 30), 6, 3, 2, 4, "2024-03-31", 6, 1, 166,
         "2-day streak. Keep it going."},
        {"first hour after it continues the streak", local_time(2024, 4, 1, 0, 30), 2, 1, 3, 4, "2024-04-01", 2, 1, 168,
         "3-day streak. Keep it going."},
        {"a busy day", local_time(2024, 4, 1, 18), 998, 300, 3, 4, "2024-04-01", 1000, 2, 1166, "feedback"},
        {"the 25-hour day, last hour", local_time(2024, 10, 27, 23, 30), 3, 1, 1, 4, "2024-10-27", 3, 1, 1169, ""},
    };
    for (const auto& s : steps) {
        // Before the first row there is no file, and the empty string stands for that, so the
        // blank text below must not create one either.
        const std::string before = fs::exists(stats_file) ? read_file(stats_file) : "";
        if (s.words >= 0) {
            // Space, line feed, tab and the ideographic space U+3000 make up blank text, which
            // must leave the file alone even when the row starts a new day and day_key is still
            // the old one.
            usage_stats::record_dictation(app, " \n\t\u3000", s.secs, s.now);
            EXPECT_EQ(fs::exists(stats_file) ? read_file(stats_file) : "", before) << s.what << ": blank text";
            usage_stats::record_dictation(app, words(s.words), s.secs, s.now);
        }
        // This must come before stored(): in the rows that only look, this call is what writes the
        // new day_key and the reset counts.
        const auto view = usage_stats::get_usage_stats(app, s.now);
        const auto file = stored();
        EXPECT_EQ(file.day_key, usage_stats::today_ymd(s.now)) << s.what;
        EXPECT_EQ(file.current_streak, s.streak) << s.what;
        EXPECT_EQ(file.best_streak, s.best) << s.what;
        EXPECT_EQ(file.last_active_day, s.last_active) << s.what;
        EXPECT_EQ(file.words_today, s.words_today) << s.what;
        EXPECT_EQ(file.dictations_today, s.dictations_today) << s.what;
        EXPECT_EQ(file.total_words, s.total_words) << s.what;
        EXPECT_EQ(view.current_streak, s.streak) << s.what;
        EXPECT_EQ(view.best_streak, s.best) << s.what;
        EXPECT_EQ(view.words_today, s.words_today) << s.what;
        EXPECT_EQ(view.total_words, s.total_words) << s.what;
        EXPECT_TRUE(view.has_data) << s.what;
        // The word feedback in the table is a marker for the full sentence, which is built at run
        // time and so cannot stand there as a literal.
        const std::string insight = std::string(s.insight) == "feedback" ? feedback_text() : s.insight;
        // The table writes an absent insight as an empty string, and value_or brings the view to
        // the same form.
        EXPECT_EQ(view.insight.value_or(""), insight) << s.what;
        EXPECT_EQ(view.recent_activity.back().date, usage_stats::today_ymd(s.now)) << s.what;
    }
    const auto file = stored();
    // Twelve rows less the two that only look; the blank calls add neither a dictation nor their
    // seconds.
    EXPECT_EQ(file.total_dictations, 10u);
    EXPECT_DOUBLE_EQ(file.total_recording_secs, 40 + 20 + 10 + 1 + 2 + 2 + 3 + 1 + 300 + 1);
    // Dictations of one day merge into one entry: 25 March has 100 + 20 words and 40 + 20 seconds,
    // 1 April 2 + 998 words and 1 + 300 seconds. Days without dictation get no entry, and the
    // March entries are still there in October, so age alone removes nothing.
    const std::vector<DayActivity> days = {{"2024-03-25", 120, 60},   {"2024-03-26", 30, 10}, {"2024-03-27", 1, 1},
                                           {"2024-03-28", 5, 2},      {"2024-03-30", 4, 2},   {"2024-03-31", 6, 3},
                                           {"2024-04-01", 1000, 301}, {"2024-10-27", 3, 1}};
    EXPECT_EQ(file.active_days, days);
}

// The zone is the system's at each call: a day that another zone's clock already reached is no break, and a
// change eastwards or across midnight counts as the calendar of the new zone has it.
TEST_F(UsageStatsTest, ZoneChangesLoseNoCountAndKeepTheStreak) {
    // As in the test above, the rows build on one file. Real time moves forward from row to row
    // even where the calendar date goes back.
    struct Step {
        const char* what;
        const char* zone;
        int day, hour, minute; // December 2024, local time in `zone`
        int words;             // -1: only look at the view
        std::uint32_t streak;
        const char* last_active;
        std::uint64_t words_today;
        std::uint64_t dictations_today;
        std::uint64_t total_words;
    };
    // POSIX zone strings count the offset westwards, so JST-9 is nine hours ahead of UTC and HST10
    // ten hours behind it.
    constexpr const char* tokyo = "JST-9";
    constexpr const char* honolulu = "HST10";
    // After the flight west the local date is a day behind the record. Looking then changes
    // nothing: 100 words today, last active on the 17th. Dictating adds to the same counts, 100 +
    // 5 = 105, keeps the streak at 2 and sets the last active day back to the 16th. That step back
    // is what lets Honolulu's own 17th count as a next day, with the streak at 3 and the daily
    // counts starting over. The last row shares the date of the one before, so it adds 4 words to
    // 1 and leaves the streak at 5.
    const Step steps[] = {
        {"Tokyo, the 16th", tokyo, 16, 20, 0, 10, 1, "2024-12-16", 10, 1, 10},
        {"Tokyo, the 17th", tokyo, 17, 8, 0, 100, 2, "2024-12-17", 100, 1, 110},
        {"flown west: Honolulu is back on the 16th", honolulu, 16, 15, 0, -1, 2, "2024-12-17", 100, 1, 110},
        {"dictating on the 16th again", honolulu, 16, 16, 0, 5, 2, "2024-12-16", 105, 2, 115},
        {"Honolulu's 17th", honolulu, 17, 9, 0, 1, 3, "2024-12-17", 1, 1, 116},
        {"flown east: Berlin's 18th", berlin, 18, 21, 0, 2, 4, "2024-12-18", 2, 1, 118},
        {"a minute before midnight", berlin, 18, 23, 59, 3, 4, "2024-12-18", 5, 2, 121},
        {"a minute after it", berlin, 19, 0, 1, 1, 5, "2024-12-19", 1, 1, 122},
        {"flown east again: Tokyo is on the same 19th", tokyo, 19, 12, 0, 4, 5, "2024-12-19", 5, 2, 126},
    };
    for (const auto& s : steps) {
        // Has to stand before local_time, which reads the hour in the zone in force, and stays in
        // scope so that recording and viewing use the same calendar.
        test_support::ScopedTimeZone step_zone(s.zone);
        const auto now = local_time(2024, 12, s.day, s.hour, s.minute);
        if (s.words >= 0) {
            usage_stats::record_dictation(app, words(s.words), 1, now);
        }
        const auto view = usage_stats::get_usage_stats(app, now);
        const auto file = stored();
        EXPECT_EQ(file.current_streak, s.streak) << s.what;
        EXPECT_EQ(file.last_active_day, s.last_active) << s.what;
        EXPECT_EQ(file.words_today, s.words_today) << s.what;
        EXPECT_EQ(file.dictations_today, s.dictations_today) << s.what;
        EXPECT_EQ(file.total_words, s.total_words) << s.what;
        EXPECT_EQ(view.current_streak, s.streak) << s.what;
        EXPECT_EQ(view.words_today, s.words_today) << s.what;
        EXPECT_EQ(view.dictations_today, s.dictations_today) << s.what;
    }
}

TEST_F(UsageStatsTest, RatesAndTheSevenDayWindow) {
    const auto now = local_time(2024, 5, 10, 12);
    // Each row's day entries add up to its totals, so no scaling interferes. The window is today
    // and the six days before, 4 to 10 May: an entry on the 4th counts, one on the 3rd does not. 5
    // words in 120 seconds are 2.5 a minute, shown as 3. With 20 seconds in the window its rate is
    // 0 though its 100 words still count; with 30 seconds it is 200.
    const struct {
        const char* name;
        std::uint64_t total_words;
        double total_secs;
        std::vector<DayActivity> days;
        std::uint32_t rate;
        std::uint32_t rate_7d;
        // A plain 64-bit sum, so the last row expects it unclamped while both rates stop at the
        // 32-bit maximum.
        std::uint64_t words_7d;
    } cases[] = {
        {"150 words in a minute", 150, 60, {{"2024-05-10", 150, 60}}, 150, 150, 150},
        {"a half rounds away from zero", 5, 120, {{"2024-05-04", 5, 120}}, 3, 3, 5},
        {"under a second recorded in all", 40, 0.9, {{"2024-05-10", 40, 0.9}}, 0, 0, 40},
        {"window under 30 seconds", 300, 600, {{"2024-05-01", 200, 580}, {"2024-05-09", 100, 20}}, 30, 0, 100},
        {"window at 30 seconds", 300, 600, {{"2024-05-01", 200, 570}, {"2024-05-09", 100, 30}}, 30, 200, 100},
        {"outside the window", 300, 600, {{"2024-05-03", 300, 600}}, 30, 0, 0},
        {"unparsable dates count nowhere", 300, 600, {{"2024-5-10", 100, 300}, {"2024-05-10", 200, 300}}, 30, 40, 200},
        {"clamped to 32 bits",
         18'446'744'073'709'551'615u,
         60,
         {{"2024-05-10", 18'446'744'073'709'551'615u, 60}},
         4'294'967'295u,
         4'294'967'295u,
         18'446'744'073'709'551'615u},
    };
    for (const auto& c : cases) {
        UsageStatsFile record;
        record.total_words = c.total_words;
        record.total_recording_secs = c.total_secs;
        record.total_dictations = 1;
        // Same day as now, so the view has no turnover to store and the entries can be compared
        // with what was saved.
        record.day_key = "2024-05-10";
        record.active_days = c.days;
        usage_stats::save(app, record);
        const auto view = usage_stats::get_usage_stats(app, now);
        EXPECT_EQ(view.words_per_minute, c.rate) << c.name;
        EXPECT_EQ(view.words_per_minute_7d, c.rate_7d) << c.name;
        EXPECT_EQ(view.words_last_7_days, c.words_7d) << c.name;
        EXPECT_EQ(stored().active_days, c.days) << c.name << ": the day entries stay as they are";
    }
}

TEST_F(UsageStatsTest, FeedbackTextNeedsADictationAndABusyDayOrWeek) {
    const auto now = local_time(2024, 5, 10, 12);
    // The rows sit on both sides of the limits: 1000 words today or 2500 in the window are enough,
    // 999 and 2499 are not. The first row also shows the feedback text winning over the message
    // for a streak of 5. The last row meets both limits but has no dictation, so there is no
    // insight at all.
    const struct {
        std::uint64_t total_dictations;
        std::uint64_t words_today;
        std::uint64_t words_in_window;
        std::uint32_t streak;
        bool feedback;
    } cases[] = {
        {1, 1000, 1000, 5, true}, {1, 999, 999, 5, false},   {3, 0, 2500, 0, true},
        {3, 0, 2499, 1, false},   {0, 1000, 2500, 0, false},
    };
    for (const auto& c : cases) {
        UsageStatsFile record;
        record.total_words = 10'000;
        record.total_recording_secs = 100;
        record.total_dictations = c.total_dictations;
        record.current_streak = c.streak;
        record.best_streak = c.streak;
        record.last_active_day = "2024-05-10";
        record.day_key = "2024-05-10";
        record.words_today = c.words_today;
        record.dictations_today = c.total_dictations;
        // The 1 May entry lies outside the window and takes up the rest of the 10,000 words, so
        // the entries match the totals and words_in_window reaches the view unscaled.
        record.active_days = {{"2024-05-01", 10'000 - c.words_in_window, 50}, {"2024-05-10", c.words_in_window, 50}};
        usage_stats::save(app, record);
        const auto insight = usage_stats::get_usage_stats(app, now).insight;
        // An empty optional compares unequal to a string, so having no insight counts as no
        // feedback here.
        EXPECT_EQ(insight == feedback_text(), c.feedback) << c.words_today << " / " << c.words_in_window;
        if (c.total_dictations == 0) {
            EXPECT_FALSE(insight.has_value());
        }
    }
    // The address is shown as plain text without a scheme.
    EXPECT_EQ(feedback_text().find("://"), std::string::npos);
}

TEST_F(UsageStatsTest, LevelsAreQuartersOfTheBusiestDay) {
    UsageStatsFile record;
    record.total_recording_secs = 100;
    record.total_dictations = 4;
    record.day_key = "2024-05-10";
    // The busiest day is looked for among the days shown, so 100 sets the scale and a level is the
    // quarter a day reaches, rounded up: 25 is still level 1, 26 is level 2, and a single word
    // already gives level 1. Were the 500 of the unparsable entry the scale, 100 words would come
    // out as level 1.
    record.active_days = {{"2024-02-10", 7, 1}, // 90 days back: one day before the strip
                          {"2024-02-11", 100, 1}, {"2024-05-07", 25, 1}, {"2024-05-08", 26, 1},
                          {"bogus", 500, 1},      {"2024-05-10", 1, 1}};
    // 7 + 100 + 25 + 26 + 500 + 1, the unparsable entry included, so that the entries do not
    // exceed the total and are not scaled down.
    record.total_words = 659;
    usage_stats::save(app, record);
    const auto view = usage_stats::get_usage_stats(app, local_time(2024, 5, 10, 12));
    ASSERT_EQ(view.recent_activity.size(), 90u);
    EXPECT_EQ(view.recent_activity.front().date, "2024-02-11");
    std::map<std::string, std::pair<std::uint64_t, int>> shown;
    for (const auto& cell : view.recent_activity) {
        // A cell with a level but no words is collected too, so it would show up as a difference.
        if (cell.words > 0 || cell.level > 0) {
            shown[cell.date] = {cell.words, cell.level};
        }
    }
    const std::map<std::string, std::pair<std::uint64_t, int>> expected = {
        {"2024-02-11", {100, 4}}, {"2024-05-07", {25, 1}}, {"2024-05-08", {26, 2}}, {"2024-05-10", {1, 1}}};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(stored().active_days, record.active_days) << "an entry that does not parse stays in the file";
}

TEST_F(UsageStatsTest, TheNinetyFirstDayDropsTheOldestEntryAndNoDayIsInflated) {
    UsageStatsFile record;
    for (int i = 0; i < 90; ++i) {
        // Noon UTC is early afternoon in Berlin, so today_ymd gives the intended date whichever
        // offset applies. The loop runs from 1 January to 30 March: 31 + 29 + 30 days.
        const auto day = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1} + std::chrono::days{i};
        record.active_days.push_back({usage_stats::today_ymd(day + std::chrono::hours{12}), 10, 5});
    }
    record.total_words = 900;
    record.total_recording_secs = 450;
    record.total_dictations = 90;
    record.current_streak = record.best_streak = 90;
    // The last active day is the day before the dictation below, which therefore continues the
    // streak from 90 to 91.
    record.last_active_day = record.day_key = record.active_days.back().date; // 2024-03-30
    usage_stats::save(app, record);

    const auto now = local_time(2024, 3, 31, 12);
    usage_stats::record_dictation(app, words(7), 4, now);
    auto file = stored();
    // A fatal check, because front() and back() on an empty list would be undefined.
    ASSERT_EQ(file.active_days.size(), 90u);
    EXPECT_EQ(file.active_days.front().date, "2024-01-02");
    EXPECT_EQ(file.active_days.back(), (DayActivity{"2024-03-31", 7, 4}));
    EXPECT_EQ(file.total_words, 907u);
    EXPECT_EQ(file.current_streak, 91u);

    // The entries now add up to 897 of 907 words: the dropped day's words stay in the totals only.
    const std::string before = read_file(stats_file);
    const auto view = usage_stats::get_usage_stats(app, now);
    EXPECT_EQ(read_file(stats_file), before);
    // 25 to 30 March with 10 words each, plus the 7 of today.
    EXPECT_EQ(view.words_last_7_days, 6 * 10 + 7u);
    EXPECT_EQ(view.recent_activity.back().words, 7u);
    // Yesterday keeps its 10 words: the gap between entries and total is not spread over the
    // remaining days.
    EXPECT_EQ(view.recent_activity[view.recent_activity.size() - 2].words, 10u);
}

TEST_F(UsageStatsTest, AnEarlierDayGoesInDateOrderAndTheCapDropsTheOldestDay) {
    // Ninety days from 1 January to 31 March without 15 March, stored newest first.
    UsageStatsFile record;
    // 91 days counted backwards, less the one left out, fill the list to its limit of 90. The
    // newest day is then first in the file, so dropping simply the first entry would lose 31
    // March.
    for (int i = 90; i >= 0; --i) {
        const auto day = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1} + std::chrono::days{i};
        const auto date = usage_stats::today_ymd(day + std::chrono::hours{12});
        if (date != "2024-03-15") {
            record.active_days.push_back({date, 10, 5});
        }
    }
    ASSERT_EQ(record.active_days.size(), 90u);
    record.total_words = 900;
    record.total_recording_secs = 450;
    record.total_dictations = 90;
    record.last_active_day = record.day_key = "2024-03-31";
    usage_stats::save(app, record);

    // The clock now reads a day before the newest stored one.
    usage_stats::record_dictation(app, words(7), 4, local_time(2024, 3, 15, 12));
    const auto days = stored().active_days;
    ASSERT_EQ(days.size(), 90u);
    // Dates written as year, month and day with leading zeros sort as text in calendar order.
    EXPECT_TRUE(std::is_sorted(days.begin(), days.end(), [](const auto& a, const auto& b) { return a.date < b.date; }));
    EXPECT_EQ(days.front().date, "2024-01-02") << "the oldest day is dropped, not the first one in the file";
    EXPECT_EQ(days.back().date, "2024-03-31");
    const auto added = std::find_if(days.begin(), days.end(), [](const auto& d) { return d.date == "2024-03-15"; });
    // Fatal, since added is dereferenced next.
    ASSERT_NE(added, days.end());
    EXPECT_EQ(*added, (DayActivity{"2024-03-15", 7, 4}));
}

TEST_F(UsageStatsTest, DayEntriesThatExceedTheTotalsAreScaledDown) {
    const auto now = local_time(2024, 5, 10, 12);
    UsageStatsFile record;
    record.total_words = 100;
    record.total_recording_secs = 30;
    record.total_dictations = 3;
    record.day_key = "2024-05-10";
    // The entries hold 200 words and 60 seconds against totals of 100 and 30, so both are halved:
    // 100 words in 20 seconds become 50 in 10.
    record.active_days = {{"2024-05-08", 100, 20}, {"2024-05-09", 50, 10}, {"2024-05-10", 50, 30}};
    usage_stats::save(app, record);
    const auto view = usage_stats::get_usage_stats(app, now);
    const std::vector<DayActivity> scaled = {{"2024-05-08", 50, 10}, {"2024-05-09", 25, 5}, {"2024-05-10", 25, 15}};
    // day_key is already today, so it is the correction itself that makes the view write the file.
    EXPECT_EQ(stored().active_days, scaled);
    EXPECT_EQ(view.words_last_7_days, 100u);

    record.total_words = 0;
    record.words_today = 12; // also above the total: lowered and stored
    usage_stats::save(app, record);
    const auto zero = usage_stats::get_usage_stats(app, now);
    // With a total of 0 the entries are removed, not kept as days with 0 words.
    EXPECT_TRUE(stored().active_days.empty());
    EXPECT_EQ(stored().words_today, 0u);
    EXPECT_EQ(zero.words_today, 0u);
}

TEST_F(UsageStatsTest, TotalsWithoutDayEntriesShowOnTheLastActiveDay) {
    UsageStatsFile record;
    record.total_words = 80;
    record.total_recording_secs = -4;
    record.total_dictations = 2;
    record.last_active_day = "2024-05-09";
    record.day_key = "2024-05-10";
    usage_stats::save(app, record);
    const std::string before = read_file(stats_file);

    const auto view = usage_stats::get_usage_stats(app, local_time(2024, 5, 10, 12));
    // Index 89 is today, 10 May, so 88 is the last active day. As the only day with words it is
    // also the busiest, hence level 4.
    EXPECT_EQ(view.recent_activity[88].words, 80u);
    EXPECT_EQ(view.recent_activity[88].level, 4u);
    EXPECT_EQ(view.words_last_7_days, 80u);
    EXPECT_EQ(read_file(stats_file), before) << "the stand-in entry alone is no reason to write";

    // On a new day the record is written anyway, and the stand-in with it.
    (void)usage_stats::get_usage_stats(app, local_time(2024, 5, 11, 12));
    EXPECT_EQ(stored().active_days, (std::vector<DayActivity>{{"2024-05-09", 80, 0}}));
}

TEST_F(UsageStatsTest, AnUnusableFileReadsAsZeroAndIsKeptAsideWhenReplaced) {
    const std::string damaged = R"({"total_words": 5000, "total_recording_secs": 10, "total_dictations": 9,
 "current_streak": 3, "best_streak": 3, "dictations_today": 1})"; // words_today missing
    write_file(stats_file, damaged);
    // One absent key makes the whole record unusable: the 5000 words and the streak are not taken
    // over either.
    EXPECT_EQ(usage_stats::load(app), UsageStatsFile{});
    const auto view = usage_stats::get_usage_stats(app, local_time(2024, 5, 10, 12));
    EXPECT_FALSE(view.has_data);
    // The zero record has no day_key, so the view stores a new file, and the old one has to be put
    // aside first.
    EXPECT_EQ(stored().day_key, "2024-05-10");
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(data_dir)) {
        if (entry.path() != stats_file) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    // Only the fixed part of the name is checked; what follows it is left open.
    EXPECT_TRUE(aside[0].filename().string().starts_with("usage_stats.json.unreadable-"));
    EXPECT_EQ(read_file(aside[0]), damaged);

    // Without a data directory the view is empty, and a dictation that cannot be counted says why.
    app.forget_home();
    // Recording reports the failure, while the view below hides it and comes back empty.
    // stats_path gives the bare reason, without the prefix that display() shows here.
    EXPECT_EQ(usage_stats::record_dictation(app, "some words", 2, local_time(2024, 5, 10, 13)).error().display(),
              "Settings error: app data dir: unknown path");
    EXPECT_FALSE(usage_stats::get_usage_stats(app, local_time(2024, 5, 10, 13)).has_data);
    EXPECT_EQ(usage_stats::stats_path(app).error(), "app data dir: unknown path");
}

TEST_F(UsageStatsTest, OverlappingUpdatesAreNotLost) {
    const auto now = local_time(2024, 5, 10, 12);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The threads use app and now by reference, so they have to be joined before this scope
        // ends; destroying a joinable std::thread would also terminate the program.
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                // The look after each dictation alternates between today and tomorrow, so viewing
                // also has day changes to write. If reading, changing and storing were not one
                // locked step, one thread could overwrite another's count.
                usage_stats::record_dictation(app, "two words", 1, now);
                (void)usage_stats::get_usage_stats(app, now + std::chrono::hours{24 * (i % 2)});
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto file = stored();
    // 4 threads with 25 dictations of two words each. The daily counts and the streak depend on
    // how the threads interleave, so they are not compared.
    EXPECT_EQ(file.total_dictations, 100u);
    EXPECT_EQ(file.total_words, 200u);
}

} // namespace
