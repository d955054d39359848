#include <gtest/gtest.h>

#include <thread>

#include "commands/settings.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/fake_audio_input.hpp"
#include "models/paths.hpp"
#include "settings.hpp"
#include "support/temp_home.hpp"

namespace {
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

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

class SettingsTest : public ::testing::Test {
protected:
    test_support::TempHome home;
    fs::path data_dir = home.path() / "data" / "com.dorvane.quillorbant";
    fakes::FakeApp app{data_dir};
    fs::path settings_file = data_dir / "settings.json";
};

TEST_F(SettingsTest, WithoutAFileTheDefaultsAreReadAndNothingIsWritten) {
    const auto settings = commands::settings::get_settings(app).value();
    EXPECT_EQ(settings, AppSettings::defaults());
    EXPECT_EQ(json_io::dump_compact(settings::to_json(settings)),
              R"({"active_model":"base.en","default_mode":"general","overlay_position":{"x":0.0,"y":0.0},)"
              R"("overlay_hidden":false,"theme":"dark","overlay_color":"#141414","overlay_accent_color":"#ffffff"})");
    EXPECT_FALSE(fs::exists(data_dir));
}

TEST_F(SettingsTest, WrittenFileHasExactBytesAndCreatesTheDirectory) {
    ASSERT_TRUE(commands::settings::save_settings(app, AppSettings::defaults()));
    EXPECT_EQ(read_file(settings_file), default_bytes);
    EXPECT_EQ(app.event_names(), std::vector<std::string>{"overlay:settings_changed"});
    EXPECT_TRUE(app.events()[0].payload.is_null());

    AppSettings full;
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
    EXPECT_EQ(settings::read_settings(settings_file).value(), full);
}

TEST_F(SettingsTest, ReadingRules) {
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
            EXPECT_TRUE(read.has_value()) << c.name << ": " << read.error().display();
        } else {
            ASSERT_FALSE(read.has_value()) << c.name;
            EXPECT_EQ(read.error().display(), c.error) << c.name;
        }
    }
}

TEST_F(SettingsTest, DefaultsFillOptionalKeysAndASaveWritesThemAll) {
    write_file(
        settings_file,
        R"({"active_model":"tiny.en","default_mode":"coding","overlay_position":{"x":3,"y":4},"overlay_hidden":true,"mystery":1,"microphone_device":null})");
    auto read = settings::read_settings(settings_file).value();
    EXPECT_EQ(read.theme, "dark");
    EXPECT_EQ(read.overlay_color, "#141414");
    EXPECT_EQ(read.overlay_accent_color, "#ffffff");
    EXPECT_EQ(read.overlay_position, (OverlayPosition{3.0, 4.0}));
    EXPECT_FALSE(read.microphone_device.has_value());
    ASSERT_TRUE(commands::settings::save_settings(app, read));
    const auto text = read_file(settings_file);
    EXPECT_EQ(text.find("mystery"), std::string::npos);
    EXPECT_EQ(text.find("microphone_device"), std::string::npos);
    EXPECT_NE(text.find("\"overlay_accent_color\": \"#ffffff\""), std::string::npos);
}

TEST_F(SettingsTest, UnreadableFilesAreErrorsOfTheirKind) {
    write_file(settings_file, "");
    EXPECT_EQ(commands::settings::get_settings(app).error().display().rfind("JSON error: ", 0), 0u);
    write_file(settings_file, "{\"active_model\": \"\xC3\x28\"}");
    EXPECT_EQ(commands::settings::get_settings(app).error().display(), "IO error: stream did not contain valid UTF-8");
    fs::remove(settings_file);
    fs::create_directories(settings_file);
    EXPECT_EQ(commands::settings::get_settings(app).error().display(), "IO error: Is a directory (os error 21)");
    EXPECT_EQ(commands::settings::save_settings(app, AppSettings::defaults()).error().display(),
              "IO error: cannot write " + settings_file.string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(app.events().empty());
}

TEST_F(SettingsTest, AFailedEmitStillSaves) {
    app.fail_emits(true);
    EXPECT_TRUE(commands::settings::save_settings(app, AppSettings::defaults()));
    EXPECT_TRUE(fs::exists(settings_file));
}

TEST_F(SettingsTest, ConcurrentReadChangeWriteCyclesLoseNothing) {
    ASSERT_TRUE(settings::write_settings(settings_file, AppSettings::defaults()));
    constexpr int threads = 8, rounds = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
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

TEST_F(SettingsTest, CompletingOnboardingStoresBothFieldsThenTheFlag) {
    EXPECT_FALSE(commands::settings::has_completed_onboarding(app).value());
    ASSERT_TRUE(commands::settings::complete_onboarding(app, "coding", "small.en"));
    const auto saved = settings::read_settings(settings_file).value();
    EXPECT_EQ(saved.default_mode, "coding");
    EXPECT_EQ(saved.active_model, "small.en");
    EXPECT_EQ(saved.theme, "dark");
    EXPECT_EQ(read_file(data_dir / "onboarding_complete"), "");
    EXPECT_TRUE(commands::settings::has_completed_onboarding(app).value());
}

TEST_F(SettingsTest, AnythingAtTheFlagPathCountsAsComplete) {
    fs::create_directories(data_dir / "onboarding_complete");
    EXPECT_TRUE(commands::settings::onboarding_is_complete(app).value());
}

TEST_F(SettingsTest, FlagWriteFailureIsTheBareIoTextWithItsFile) {
    // The flag cannot be written over a non-empty directory of its name; the settings written first go again.
    fs::create_directories(data_dir / "onboarding_complete" / "x");
    const auto result = commands::settings::complete_onboarding(app, "general", "base.en");
    EXPECT_EQ(result.error().display(),
              "cannot write " + (data_dir / "onboarding_complete").string() + ": Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(settings_file));
}

TEST_F(SettingsTest, UnknownHomeFailsEveryPathFunction) {
    app.forget_home();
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

TEST(ListInputDevicesTest, KeepsNamedInputDevicesInOrder) {
    fakes::FakeAudioInput audio;
    EXPECT_TRUE(commands::settings::list_input_devices_cmd(audio).empty());
    audio.device_list = {{"Built-in", true}, {std::nullopt, true}, {"Speakers", false}, {"USB", true}, {"USB", true}};
    EXPECT_EQ(commands::settings::list_input_devices_cmd(audio), (std::vector<std::string>{"Built-in", "USB", "USB"}));
    audio.enumeration_error = "server gone";
    EXPECT_TRUE(commands::settings::list_input_devices_cmd(audio).empty());
}

} // namespace
