/*
 * Checks how the settings are stored, read, changed and refused, with a temporary home and a fake
 * app in place of the real ones. A test usually puts a file in the data directory, goes through
 * the commands or the functions below them, then looks at the three things a caller can notice:
 * the result or its exact error text, the bytes on disk, and the events the app recorded.
 * Functions that take a path work on the file alone, while the commands take the app, find the
 * path through it and announce a change. Two tests run writers on several threads against one file
 * to show that no change is lost. The last part covers the limits on stored texts and the list of
 * input devices.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "commands/settings_commands.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/fake_audio_input.hpp"
#include "models/paths.hpp"
#include "overlay_window.hpp"
#include "settings.hpp"
#include "stored_file.hpp"
#include "support/temp_home.hpp"

namespace {
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// The expected bytes pin the layout: two-space indent, this key order, coordinates with a decimal
// point and no newline at the end. The two optional values, `overlay_hidden_until` and
// `microphone_device`, are unset by default and so have no key at all.
constexpr const char* default_bytes = R"({
  "active_model": "base.en",
  "default_mode": "general",
  "overlay_position": {
    "x": 0.0,
    "y": 0.0
  },
  "overlay_hidden": false,
  "theme": "dark",
  "overlay_color": "#141414",
  "overlay_accent_color": "#ffffff"
})";

// gtest builds a new fixture for each test, so no file or recorded event carries over. The members
// are initialised in the order they are declared, and that order matters: `data_dir` needs `home`,
// and `app` and `settings_file` need `data_dir`.
class SettingsTest : public ::testing::Test {
protected:
    test_support::TempHome home;
    fs::path data_dir = home.path() / "data" / "com.dorvane.quillorbant";
    fakes::FakeApp app{data_dir};
    fs::path settings_file = data_dir / "settings.json";

    // The damaged settings files set aside in the data directory.
    std::vector<fs::path> set_aside() const {
        std::vector<fs::path> found;
        // The iterator throws when the directory does not exist, so call this only after something
        // has been written there. The order of the entries is unspecified, which is why the
        // callers expect a single copy.
        for (const auto& entry : fs::directory_iterator(data_dir)) {
            if (entry.path().filename().string().starts_with("settings.json.unreadable-")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }
};

TEST_F(SettingsTest, WithoutAFileTheDefaultsAreReadAndNothingIsWritten) {
    const auto settings = commands::settings::get_settings(app).value();
    EXPECT_EQ(settings, AppSettings::defaults());
    // Comparing the structs would not show key order or number format, so the serialised text is
    // compared as well.
    EXPECT_EQ(json_io::dump_compact(settings::to_json(settings)),
              R"({"active_model":"base.en","default_mode":"general","overlay_position":{"x":0.0,"y":0.0},)"
              R"("overlay_hidden":false,"theme":"dark","overlay_color":"#141414","overlay_accent_color":"#ffffff"})");
    // Not even the directory may appear: a read has no side effect on disk.
    EXPECT_FALSE(fs::exists(data_dir));
}

TEST_F(SettingsTest, WrittenFileHasExactBytesAndCreatesTheDirectory) {
    ASSERT_TRUE(commands::settings::save_settings(app, AppSettings::defaults()));
    EXPECT_EQ(read_file(settings_file), default_bytes);
    // One save raises exactly one event, and its payload is null: it says that the settings
    // changed, not what they are now.
    EXPECT_EQ(app.event_names(), std::vector<std::string>{"overlay:settings_changed"});
    EXPECT_TRUE(app.events()[0].payload.is_null());

    AppSettings full;
    // The whole number -3 comes back in the file as `-3.0`, since coordinates are written as
    // floating point.
    full.overlay_position = {12.5, -3};
    full.overlay_hidden_until = 1'700'000'000'000;
    full.microphone_device = "USB Mic";
    ASSERT_TRUE(settings::write_settings(settings_file, full));
    EXPECT_EQ(read_file(settings_file), R"({
  "active_model": "base.en",
  "default_mode": "general",
  "overlay_position": {
    "x": 12.5,
    "y": -3.0
  },
  "overlay_hidden": false,
  "overlay_hidden_until": 1700000000000,
  "microphone_device": "USB Mic",
  "theme": "dark",
  "overlay_color": "#141414",
  "overlay_accent_color": "#ffffff"
})");
    // The round trip shows that the optional values survive too, not just the text around them.
    EXPECT_EQ(settings::read_settings(settings_file).value(), full);
}

TEST_F(SettingsTest, ReadingRules) {
    // Each text differs from a readable file in one respect, so the message can be tied to its
    // cause. Where several required keys are absent, the error names `active_model`, the first in
    // field order, and not the first one noticed in the text.
    const struct {
        const char* name;
        std::string text;
        std::string error; // empty: reads
    } cases[] = {
        {"four required keys",
         R"({"active_model":"tiny.en","default_mode":"coding","overlay_position":{"x":1,"y":2},"overlay_hidden":true})",
         ""},
        {"unknown key skipped",
         R"({"active_model":"a","default_mode":"b","overlay_position":{"x":0,"y":0},"overlay_hidden":false,"future":{"deep":[1]}})",
         ""},
        {"nulls are none",
         R"({"active_model":"a","default_mode":"b","overlay_position":{"x":0,"y":0},"overlay_hidden":false,"microphone_device":null,"overlay_hidden_until":null})",
         ""},
        {"missing overlay_hidden", R"({"active_model":"a","default_mode":"b","overlay_position":{"x":0,"y":0}})",
         "JSON error: missing field `overlay_hidden`"},
        {"first missing named", R"({"overlay_position":{"x":0,"y":0},"overlay_hidden":false})",
         "JSON error: missing field `active_model`"},
        {"missing y", R"({"active_model":"a","default_mode":"b","overlay_position":{"x":0},"overlay_hidden":false})",
         "JSON error: missing field `y`"},
        {"duplicate key",
         R"({"active_model":"a","active_model":"b","default_mode":"b","overlay_position":{"x":0,"y":0},"overlay_hidden":false})",
         "JSON error: duplicate field `active_model`"},
        {"null required",
         R"({"active_model":null,"default_mode":"b","overlay_position":{"x":0,"y":0},"overlay_hidden":false})",
         "JSON error: invalid type: null, expected a string"},
        {"negative until",
         R"({"active_model":"a","default_mode":"b","overlay_position":{"x":0,"y":0},"overlay_hidden":false,"overlay_hidden_until":-5})",
         "JSON error: invalid value: integer `-5`, expected u64"},
        {"fractional until",
         R"({"active_model":"a","default_mode":"b","overlay_position":{"x":0,"y":0},"overlay_hidden":false,"overlay_hidden_until":2.5})",
         "JSON error: invalid type: floating point `2.5`, expected u64"},
        {"theme wrong type",
         R"({"active_model":"a","default_mode":"b","overlay_position":{"x":0,"y":0},"overlay_hidden":false,"theme":1})",
         "JSON error: invalid type: integer `1`, expected a string"},
        {"not an object", "[]", "JSON error: invalid type: sequence, expected struct AppSettings"},
    };
    for (const auto& c : cases) {
        write_file(settings_file, c.text);
        const auto read = commands::settings::get_settings(app);
        if (c.error.empty()) {
            // gtest evaluates the streamed part only when the expectation fails, so `error()` is
            // not called on a result that holds a value.
            EXPECT_TRUE(read.has_value()) << c.name << ": " << read.error().display();
        } else {
            // An ASSERT rather than an EXPECT: it leaves the test before the next line asks a
            // successful read for its error.
            ASSERT_FALSE(read.has_value()) << c.name;
            EXPECT_EQ(read.error().display(), c.error) << c.name;
        }
    }
}

TEST_F(SettingsTest, DefaultsFillOptionalKeysAndASaveWritesThemAll) {
    // The text has the four required keys, lacks the theme and both colours, and adds an unknown
    // key and a null, so one read covers filling in, skipping and clearing.
    write_file(
        settings_file,
        R"({"active_model":"tiny.en","default_mode":"coding","overlay_position":{"x":3,"y":4},"overlay_hidden":true,"mystery":1,"microphone_device":null})");
    auto read = settings::read_settings(settings_file).value();
    EXPECT_EQ(read.theme, "dark");
    EXPECT_EQ(read.overlay_color, "#141414");
    EXPECT_EQ(read.overlay_accent_color, "#ffffff");
    EXPECT_EQ(read.overlay_position, (OverlayPosition{3.0, 4.0}));
    EXPECT_FALSE(read.microphone_device.has_value());
    // The save writes from the struct, not from the old text. What the struct does not hold is
    // therefore gone afterwards: `mystery` was skipped on reading, and the null microphone became
    // an unset value that gets no key.
    ASSERT_TRUE(commands::settings::save_settings(app, read));
    const auto text = read_file(settings_file);
    EXPECT_EQ(text.find("mystery"), std::string::npos);
    EXPECT_EQ(text.find("microphone_device"), std::string::npos);
    EXPECT_NE(text.find("\"overlay_accent_color\": \"#ffffff\""), std::string::npos);
}

TEST_F(SettingsTest, UnreadableFilesAreErrorsOfTheirKind) {
    // An empty file is not the same as a missing one: it is a JSON error, where a missing file
    // gives the defaults.
    write_file(settings_file, "");
    // `rfind` with position 0 can match only at the start, so this is a prefix test. The parser's
    // own wording after the prefix is left open.
    EXPECT_EQ(commands::settings::get_settings(app).error().display().rfind("JSON error: ", 0), 0u);
    // 0xC3 starts a two-byte UTF-8 sequence and 0x28 cannot continue it. The encoding is judged
    // before the JSON, so this is reported as an IO error although the text is broken JSON as
    // well.
    write_file(settings_file, "{\"active_model\": \"\xC3\x28\"}");
    EXPECT_EQ(commands::settings::get_settings(app).error().display(), "IO error: stream did not contain valid UTF-8");
    fs::remove(settings_file);
    // A directory in the file's place makes both reading and writing fail. The write error names
    // the path, the read error does not.
    fs::create_directories(settings_file);
    EXPECT_EQ(commands::settings::get_settings(app).error().display(), "IO error: Is a directory");
    EXPECT_EQ(commands::settings::save_settings(app, AppSettings::defaults()).error().display(),
              "IO error: cannot write " + settings_file.string() + ": Is a directory");
    // Neither the failed reads nor the failed save may announce a change.
    EXPECT_TRUE(app.events().empty());
}

TEST_F(SettingsTest, AFailedEmitStillSaves) {
    // The file is what counts: once it is written the save reports success, even if nobody could
    // be told.
    app.fail_emits(true);
    EXPECT_TRUE(commands::settings::save_settings(app, AppSettings::defaults()));
    EXPECT_TRUE(fs::exists(settings_file));
}

TEST_F(SettingsTest, ConcurrentReadChangeWriteCyclesLoseNothing) {
    ASSERT_TRUE(settings::write_settings(settings_file, AppSettings::defaults()));
    // Each of the 8 threads adds 1 to `x` 25 times, starting from 0.0, so the end value must be
    // 200. If two cycles read the same old value, one addition would vanish and the sum would fall
    // short.
    constexpr int threads = 8, rounds = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                // The read, the change and the write must happen as one step inside
                // `update_settings`; a separate read and write here would let another thread in
                // between. A failed ASSERT in a worker returns from that worker's lambda only, and
                // the others go on.
                ASSERT_TRUE(
                    settings::update_settings(settings_file, [](AppSettings& s) { s.overlay_position.x += 1; }));
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    EXPECT_EQ(settings::read_settings(settings_file).value().overlay_position.x, threads * rounds);
    for (const auto& entry : fs::directory_iterator(data_dir)) {
        EXPECT_EQ(entry.path().filename(), "settings.json") << "a temporary file was left behind";
    }
}

// ---- changing named fields -------------------------------------------------------------------------------------

// A stored record that differs from the defaults in every field, so that a change that loses one shows.
AppSettings stored_record() {
    AppSettings s;
    s.active_model = "tiny.en";
    s.default_mode = "code";
    s.overlay_position = {40, 50};
    s.overlay_hidden = true;
    s.overlay_hidden_until = 1'700'000'000'000;
    s.microphone_device = "Desk Mic";
    s.theme = "light";
    s.overlay_color = "#1e293b";
    s.overlay_accent_color = "#22d3ee";
    return s;
}

TEST_F(SettingsTest, AnUpdateChangesOnlyTheFieldsItNames) {
    // `expect` makes the same change directly on the struct, and the result is compared with the
    // whole record, so a field that was touched by mistake shows. For the optional fields a key
    // left out keeps the stored value, while an explicit null clears it.
    const struct {
        const char* name;
        const char* changes;
        std::function<void(AppSettings&)> expect;
    } cases[] = {
        {"active_model", R"({"active_model":"small.en"})", [](AppSettings& s) { s.active_model = "small.en"; }},
        {"default_mode", R"({"default_mode":"email"})", [](AppSettings& s) { s.default_mode = "email"; }},
        {"overlay_position", R"({"overlay_position":{"x":7,"y":-8.5}})",
         [](AppSettings& s) {
             s.overlay_position = {7, -8.5};
         }},
        {"overlay_hidden", R"({"overlay_hidden":false})", [](AppSettings& s) { s.overlay_hidden = false; }},
        {"overlay_hidden_until", R"({"overlay_hidden_until":9007199254740991})",
         [](AppSettings& s) { s.overlay_hidden_until = 9007199254740991; }},
        {"overlay_hidden_until cleared", R"({"overlay_hidden_until":null})",
         [](AppSettings& s) { s.overlay_hidden_until.reset(); }},
        {"microphone_device", R"({"microphone_device":"Headset"})",
         [](AppSettings& s) { s.microphone_device = "Headset"; }},
        {"microphone_device cleared", R"({"microphone_device":null})",
         [](AppSettings& s) { s.microphone_device.reset(); }},
        {"theme", R"({"theme":"dark"})", [](AppSettings& s) { s.theme = "dark"; }},
        {"overlay_color", R"({"overlay_color":"#14532d"})", [](AppSettings& s) { s.overlay_color = "#14532d"; }},
        {"overlay_accent_color", R"({"overlay_accent_color":"#fbbf24"})",
         [](AppSettings& s) { s.overlay_accent_color = "#fbbf24"; }},
        {"several at once", R"({"overlay_color":"#141414","overlay_accent_color":"#ffffff","theme":"dark"})",
         [](AppSettings& s) {
             s.overlay_color = "#141414";
             s.overlay_accent_color = "#ffffff";
             s.theme = "dark";
         }},
        {"nothing named", "{}", [](AppSettings&) {}},
    };
    for (const auto& c : cases) {
        // The record is stored afresh for each case, so one case's change cannot hide a fault in
        // the next.
        ASSERT_TRUE(settings::write_settings(settings_file, stored_record()));
        // The fake app keeps its events across the cases, so the count is compared with the one
        // before. The case with no named field also expects one event.
        const auto events_before = app.events().size();
        const auto changes = settings::changes_from_json(json_io::parse(c.changes).value());
        ASSERT_TRUE(changes) << c.name << ": " << changes.error().text();
        AppSettings expected = stored_record();
        c.expect(expected);
        const auto answered = commands::settings::update_settings(app, *changes);
        ASSERT_TRUE(answered) << c.name << ": " << answered.error().display();
        // The answer and the file are checked separately: the caller gets the full record after
        // the change, not just the fields it sent.
        EXPECT_EQ(*answered, expected) << c.name;
        EXPECT_EQ(settings::read_settings(settings_file).value(), expected) << c.name;
        ASSERT_EQ(app.events().size(), events_before + 1) << c.name;
        EXPECT_EQ(app.event_names().back(), "overlay:settings_changed") << c.name;
    }
}

TEST_F(SettingsTest, AnUpdateWithAnUnknownKeyOrAWrongTypeIsRefusedWhole) {
    // In the first two cases a valid `theme` stands beside the bad key, and still no changes
    // object results. The number 1.8446744073709552e19 is 2 to the power of 64, one more than a
    // u64 can hold, and is reported as floating point.
    const struct {
        const char* changes;
        const char* error;
    } cases[] = {
        {R"({"theme":"light","colour":"#000000"})",
         "unknown field `colour`, expected one of `active_model`, `default_mode`, `overlay_position`, "
         "`overlay_hidden`, `overlay_hidden_until`, `microphone_device`, `theme`, `overlay_color`, "
         "`overlay_accent_color`"},
        {R"({"theme":"light","overlay_hidden":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"overlay_position":{"x":1}})", "missing field `y`"},
        {R"({"overlay_hidden_until":1.8446744073709552e19})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {R"({"active_model":null})", "invalid type: null, expected a string"},
        {R"(["theme"])", "invalid type: sequence, expected struct SettingsChanges"},
    };
    for (const auto& c : cases) {
        // The refusal comes while the JSON is turned into changes, so no command is called and the
        // file is not involved.
        const auto changes = settings::changes_from_json(json_io::parse(c.changes).value());
        ASSERT_FALSE(changes) << c.changes;
        EXPECT_EQ(changes.error().text(), c.error) << c.changes;
    }
}

TEST_F(SettingsTest, AnUpdateSetsADamagedFileAsideAndWritesTheDefaultsWithTheChange) {
    // Three kinds of damage: text that is no JSON, invalid UTF-8, and valid JSON without its
    // required keys.
    for (const std::string& damaged : {std::string("{ not json"), std::string("{\"theme\": \"\xC3\x28\"}"),
                                       std::string(R"({"active_model":"tiny.en"})")}) {
        // Clearing the directory removes the copy set aside in the round before; otherwise the
        // count of one below would fail from the second round on.
        fs::remove_all(data_dir);
        write_file(settings_file, damaged);
        // A read only reports the damage and leaves the file where it is. Setting it aside is left
        // to the update.
        ASSERT_FALSE(commands::settings::get_settings(app));
        SettingsChanges changes;
        changes.default_mode = "email";
        const auto answered = commands::settings::update_settings(app, changes);
        ASSERT_TRUE(answered) << answered.error().display();
        // Nothing is rescued from the damaged text: the third file names `tiny.en`, yet the
        // expected record has the default model.
        AppSettings expected;
        expected.default_mode = "email";
        EXPECT_EQ(*answered, expected);
        EXPECT_EQ(commands::settings::get_settings(app).value(), expected);
        const auto aside = set_aside();
        ASSERT_EQ(aside.size(), 1u) << "the damaged file is kept";
        EXPECT_EQ(read_file(aside[0]), damaged);
    }
    // What cannot be set aside is no file of ours to replace: the change fails and nothing moves.
    fs::remove(settings_file);
    // A directory now stands at the file's path, so even a change that names no field has to fail.
    fs::create_directories(settings_file);
    EXPECT_EQ(commands::settings::update_settings(app, {}).error().display(), "IO error: Is a directory");
    EXPECT_TRUE(fs::is_directory(settings_file));
}

// The page's changes, the overlay's position saves and the timed restore, all at once: each writer's last change
// is in the final file, and the file parses whenever anyone looks.
TEST_F(SettingsTest, ConcurrentWritersOfEveryKindLoseNoChange) {
    ASSERT_TRUE(settings::write_settings(settings_file, AppSettings::defaults()));
    constexpr int rounds = 40;
    std::atomic<bool> writing{true};
    std::atomic<int> unparsable{0};
    std::thread reader([&] {
        while (writing) {
            const auto text = stored_file::read_text(settings_file);
            // A failed read, an empty inner value and text that does not make valid settings all
            // count as unparsable. A writer that emptied or removed the file for a moment before
            // filling it would be caught here.
            const bool parses = text && *text && json_io::parse(**text).and_then([](const json_io::Json& v) {
                return settings::from_json(v).map([](const AppSettings&) {});
            });
            if (!parses) {
                ++unparsable;
            }
        }
    });
    // Builds a writer thread that names one field per update. If an update wrote back a stale
    // whole record, it would undo what the other threads had stored.
    const auto page = [&](auto set) {
        // `set` is captured by value because the parameter is gone when `page` returns, while the
        // thread still runs. The rest is captured by reference and outlives the threads, which are
        // joined before the test ends.
        return std::thread([&, set] {
            for (int i = 0; i < rounds; ++i) {
                SettingsChanges changes;
                set(changes, i);
                ASSERT_TRUE(commands::settings::update_settings(app, changes));
            }
        });
    };
    std::vector<std::thread> writers;
    // Each writer has fields of its own, so its last value must survive whatever the order of the
    // threads. The last `i` is 39: `mode-39`, `mic-39`, theme `light` because 39 is odd, and the
    // position 39, 78.
    writers.push_back(page([](SettingsChanges& c, int i) { c.default_mode = fmt::format("mode-{}", i); }));
    writers.push_back(page([](SettingsChanges& c, int i) { c.theme = i % 2 ? "light" : "dark"; }));
    writers.push_back(page([](SettingsChanges& c, int i) { c.microphone_device = fmt::format("mic-{}", i); }));
    writers.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            ASSERT_TRUE(overlay_window::save_overlay_position(app, i, 2 * i));
        }
    });
    writers.emplace_back([&] {
        // A timed hide that has run out, then its restore.
        for (int i = 0; i < rounds; ++i) {
            SettingsChanges hidden;
            hidden.overlay_hidden = true;
            // The times 1 to 40 lie far in the past, so the restore is due at once. It follows the
            // hide in the same thread, so the last round must end with the overlay shown and the
            // time cleared.
            hidden.overlay_hidden_until = 1 + i;
            ASSERT_TRUE(commands::settings::update_settings(app, hidden));
            overlay_window::restore_overlay_if_due(app);
        }
    });
    for (auto& w : writers) {
        w.join();
    }
    // The reader stops only after the writers are joined, so it watches the file for as long as
    // they write. Joining it before the flag is cleared would wait forever.
    writing = false;
    reader.join();
    const auto final = settings::read_settings(settings_file).value();
    EXPECT_EQ(final.default_mode, fmt::format("mode-{}", rounds - 1));
    EXPECT_EQ(final.theme, "light");
    EXPECT_EQ(final.microphone_device, fmt::format("mic-{}", rounds - 1));
    EXPECT_EQ(final.overlay_position, (OverlayPosition{rounds - 1, 2 * (rounds - 1)}));
    EXPECT_FALSE(final.overlay_hidden);
    EXPECT_EQ(final.overlay_hidden_until, std::nullopt);
    EXPECT_EQ(unparsable, 0);
}

TEST_F(SettingsTest, CompletingOnboardingStoresBothFieldsThenTheFlag) {
    EXPECT_FALSE(commands::settings::has_completed_onboarding(app).value());
    ASSERT_TRUE(commands::settings::complete_onboarding(app, "coding", "small.en"));
    const auto saved = settings::read_settings(settings_file).value();
    EXPECT_EQ(saved.default_mode, "coding");
    EXPECT_EQ(saved.active_model, "small.en");
    // Onboarding names two fields; the others keep their values, here the defaults, as there was
    // no file before.
    EXPECT_EQ(saved.theme, "dark");
    // The flag file is empty: its presence is the information.
    EXPECT_EQ(read_file(data_dir / "onboarding_complete"), "");
    EXPECT_TRUE(commands::settings::has_completed_onboarding(app).value());
}

TEST_F(SettingsTest, CompletingOnboardingOverADamagedFileSetsItAside) {
    // Onboarding treats damage as an update does: the old file is kept aside and a new one is
    // written.
    write_file(settings_file, "{ not json");
    ASSERT_TRUE(commands::settings::complete_onboarding(app, "email", "tiny.en"));
    const auto saved = settings::read_settings(settings_file).value();
    EXPECT_EQ(saved.default_mode, "email");
    EXPECT_EQ(saved.active_model, "tiny.en");
    EXPECT_TRUE(commands::settings::has_completed_onboarding(app).value());
    EXPECT_EQ(set_aside().size(), 1u);
}

TEST_F(SettingsTest, AnythingAtTheFlagPathCountsAsComplete) {
    // A directory will do as well, since the check asks whether something exists at the path and
    // not what it is.
    fs::create_directories(data_dir / "onboarding_complete");
    EXPECT_TRUE(commands::settings::onboarding_is_complete(app).value());
}

TEST_F(SettingsTest, FlagWriteFailureIsTheBareIoTextWithItsFile) {
    // The flag cannot be written over a non-empty directory of its name; the settings written first go again.
    fs::create_directories(data_dir / "onboarding_complete" / "x");
    const auto result = commands::settings::complete_onboarding(app, "general", "base.en");
    // The text has no `IO error: ` prefix, unlike the failures of the settings file.
    EXPECT_EQ(result.error().display(),
              "cannot write " + (data_dir / "onboarding_complete").string() + ": Is a directory");
    // There was no settings file before the call, so undoing the first write means that none is
    // left.
    EXPECT_FALSE(fs::exists(settings_file));
}

TEST_F(SettingsTest, UnknownHomeFailsEveryPathFunction) {
    app.forget_home();
    // The list is deduced from its elements, so the four functions must share one signature to
    // stand in it.
    for (auto path_fn : {models::paths::settings_path, models::paths::vocab_path, models::paths::models_dir,
                         models::paths::onboarding_flag_path}) {
        EXPECT_EQ(path_fn(app).error().display(), "Settings error: app data dir: unknown path");
    }
    EXPECT_EQ(commands::settings::get_settings(app).error().display(), "Settings error: app data dir: unknown path");
}

TEST_F(SettingsTest, PathsNameTheEntriesOfTheDataDirectory) {
    EXPECT_EQ(models::paths::models_dir(app).value(), data_dir / "whisper-models");
    EXPECT_EQ(models::paths::vocab_path(app).value(), data_dir / "dictation_vocab.json");
    EXPECT_EQ(models::paths::onboarding_flag_path(app).value(), data_dir / "onboarding_complete");
}

// The three commands through which a text can reach the settings file; each has to hold it to the
// limits.
enum class Route { Update, Save, Onboarding };

// `field` is the JSON key and `value` the text stored under it, so the cases cover text fields
// only. A null `error` means that the value must be accepted.
struct LimitCase {
    const char* name;
    Route route;
    const char* field;
    std::string value;
    const char* error; // none: accepted
};

// gtest finds this overload by the argument's type and uses it to print a parameter. Without it
// the raw bytes of the struct would appear in the output.
void PrintTo(const LimitCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsLimitsTest : public SettingsTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(SettingsLimitsTest, ATextBeyondItsFieldsLimitOrAModelOutsideTheCatalogueIsRefusedAndNothingWritten) {
    const LimitCase& c = GetParam();
    // Written below the commands, so no event is recorded and the check for no events further down
    // stays meaningful.
    ASSERT_TRUE(settings::write_settings(settings_file, stored_record()));
    const std::string before = read_file(settings_file);
    const json_io::Json named = {{c.field, c.value}};
    Result<void> answered;
    switch (c.route) {
    case Route::Update:
        // Turning the JSON into changes does not check lengths, so `value()` holds even for a text
        // that is too long; the command refuses it. The `map` drops the returned record to give
        // all routes the same result type.
        answered = commands::settings::update_settings(app, settings::changes_from_json(named).value())
                       .map([](const AppSettings&) {});
        break;
    case Route::Save: {
        // A save takes a complete record, so the one field is replaced in the stored one and the
        // rest stays acceptable.
        json_io::Json whole = settings::to_json(stored_record());
        whole.update(named);
        answered = commands::settings::save_settings(app, settings::from_json(whole).value());
        break;
    }
    case Route::Onboarding: {
        // Onboarding takes a mode and a model. The one not under test gets an accepted value, so a
        // refusal can come only from the other.
        const bool mode = std::string_view(c.field) == "default_mode";
        answered = commands::settings::complete_onboarding(app, mode ? c.value : "general", mode ? "base.en" : c.value);
        break;
    }
    }
    if (!c.error) {
        ASSERT_TRUE(answered) << answered.error().display();
        EXPECT_EQ(settings::to_json(settings::read_settings(settings_file).value())[c.field], c.value);
        return;
    }
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().display(), c.error);
    // A refusal leaves the file byte for byte as it was, raises no event and does not mark
    // onboarding as complete.
    EXPECT_EQ(read_file(settings_file), before);
    EXPECT_TRUE(app.events().empty());
    EXPECT_FALSE(fs::exists(data_dir / "onboarding_complete"));
}

// The limits are inclusive and count bytes: 1024 pass and 1025 do not, for the microphone 4096 and
// 4097. `10 << 20` is 10485760. A model is judged by the catalogue and not by length, so even the
// huge one gets the catalogue message. The last argument names the tests; gtest wants such names
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, SettingsLimitsTest,
    ::testing::Values(LimitCase{"ThemeAtItsLimit", Route::Update, "theme", std::string(1024, 't'), nullptr},
                      LimitCase{"ThemeOneByteOver", Route::Update, "theme", std::string(1025, 't'),
                                "Settings error: `theme` is too long: 1025 bytes, at most 1024"},
                      LimitCase{"ThemeOfTenMegabytesSaved", Route::Save, "theme", std::string(10 << 20, 't'),
                                "Settings error: `theme` is too long: 10485760 bytes, at most 1024"},
                      LimitCase{"ModeOver", Route::Update, "default_mode", std::string(1025, 'm'),
                                "Settings error: `default_mode` is too long: 1025 bytes, at most 1024"},
                      LimitCase{"MicrophoneAtItsLimit", Route::Save, "microphone_device", std::string(4096, 'd'),
                                nullptr},
                      LimitCase{"MicrophoneOver", Route::Update, "microphone_device", std::string(4097, 'd'),
                                "Settings error: `microphone_device` is too long: 4097 bytes, at most 4096"},
                      LimitCase{"OverlayColourOver", Route::Save, "overlay_color", std::string(2000, 'c'),
                                "Settings error: `overlay_color` is too long: 2000 bytes, at most 1024"},
                      LimitCase{"AccentColourOver", Route::Update, "overlay_accent_color", std::string(1025, 'c'),
                                "Settings error: `overlay_accent_color` is too long: 1025 bytes, at most 1024"},
                      LimitCase{"CatalogueModel", Route::Save, "active_model", "small.en", nullptr},
                      LimitCase{"ModelOutsideTheCatalogue", Route::Update, "active_model", "large-v3",
                                "Settings error: `active_model` must be the id of a model of the catalogue"},
                      LimitCase{"ModelOfTenMegabytesSaved", Route::Save, "active_model", std::string(10 << 20, 'x'),
                                "Settings error: `active_model` must be the id of a model of the catalogue"},
                      LimitCase{"OnboardingUseCaseOver", Route::Onboarding, "default_mode", std::string(1025, 'u'),
                                "Settings error: `default_mode` is too long: 1025 bytes, at most 1024"},
                      LimitCase{"OnboardingModelOutsideTheCatalogue", Route::Onboarding, "active_model", "",
                                "Settings error: `active_model` must be the id of a model of the catalogue"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, AValueStoredBeyondItsLimitStopsNoSaveOfTheOthers) {
    // As an earlier version let them in.
    AppSettings stored = stored_record();
    // 65536 bytes, 64 times the limit. `write_settings` checks neither lengths nor the catalogue,
    // so it can store such a record.
    stored.theme = std::string(64 * 1024, 't');
    stored.active_model = "retired-model";
    ASSERT_TRUE(settings::write_settings(settings_file, stored));

    AppSettings changed = stored;
    // The long theme and the unknown model are sent back unchanged and pass; otherwise the user
    // could not save any other setting either.
    changed.overlay_hidden = false;
    ASSERT_TRUE(commands::settings::save_settings(app, changed));
    EXPECT_EQ(settings::read_settings(settings_file).value(), changed);

    // A new value of the same field is held to the limit.
    changed.theme += "t";
    // One more byte makes the theme differ from the stored one, so it counts as new and 65537
    // bytes are refused.
    EXPECT_EQ(commands::settings::save_settings(app, changed).error().display(),
              "Settings error: `theme` is too long: 65537 bytes, at most 1024");
}

TEST(ListInputDevicesTest, KeepsNamedInputDevicesInOrder) {
    fakes::FakeAudioInput audio;
    EXPECT_TRUE(commands::settings::list_input_devices_cmd(audio).empty());
    // Each entry is a name, which may be missing, and whether the device takes input. The nameless
    // one and the speakers drop out, while two devices with the same name both stay.
    audio.device_list = {{"Built-in", true}, {std::nullopt, true}, {"Speakers", false}, {"USB", true}, {"USB", true}};
    EXPECT_EQ(commands::settings::list_input_devices_cmd(audio), (std::vector<std::string>{"Built-in", "USB", "USB"}));
    // The devices are still in the fake, but a failed enumeration gives an empty list rather than
    // an error.
    audio.enumeration_error = "server gone";
    EXPECT_TRUE(commands::settings::list_input_devices_cmd(audio).empty());
}

} // namespace
