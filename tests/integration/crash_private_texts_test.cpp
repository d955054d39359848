// What reports are scrubbed of in the running application: read from the stored files and the live state of a
// data directory of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "crash/private_texts.hpp"
#include "fakes/fake_app.hpp"
#include "models/paths.hpp"
#include "settings.hpp"
#include "state.hpp"
#include "support/temp_home.hpp"
#include "vocabulary.hpp"

namespace {
using testing::IsSupersetOf;
using testing::UnorderedElementsAre;

// The texts a report is scrubbed of, whether held for this asking or shared with the stored files' cache.
std::vector<std::string> all_texts(const crash::scrub::Private& p) {
    std::vector<std::string> all = p.texts;
    for (const auto& shared : p.shared_texts) {
        all.insert(all.end(), shared->begin(), shared->end());
    }
    return all;
}

class CrashPrivateTextsTest : public ::testing::Test {
protected:
    test_support::TempHome home;
    fakes::FakeApp app{home.path() / "data"};
};

TEST_F(CrashPrivateTextsTest, HoldTheHistoryTheDictionaryTheMicrophoneAndTheSettingsTheUserChanged) {
    EXPECT_THAT(all_texts(crash::private_texts(app)), testing::IsEmpty()) << "nothing stored, nothing managed";

    auto state = AppState::create();
    state->history.set({{"please buy oat milk", 1, "base.en"}, {"call Ann at noon", 2, "base.en"}});
    state->stream_device.set("Desk Mic Quentaro");
    app.managed().manage(state);
    ASSERT_TRUE(vocabulary::write_vocab(app, {{"Zorblatt", "Kubernetes"}}));
    AppSettings settings = AppSettings::defaults();
    settings.theme = "light";
    settings.overlay_color = "#123456";
    settings.microphone_device = "Headset Pelagrin";
    ASSERT_TRUE(settings::write_settings(models::paths::settings_path(app).value(), settings));

    const auto p = crash::private_texts(app);
    EXPECT_EQ(p.homes, crash::scrub::user_paths().homes);
    EXPECT_THAT(all_texts(p), UnorderedElementsAre("please buy oat milk", "call Ann at noon", "Desk Mic Quentaro",
                                                   "Kubernetes", "Zorblatt", "light", "#123456", "Headset Pelagrin"))
        << "the settings left at their defaults say nothing of the user";

    settings.active_model = "small.en";
    settings.default_mode = "email";
    settings.overlay_accent_color = "#654321";
    ASSERT_TRUE(settings::write_settings(models::paths::settings_path(app).value(), settings));
    EXPECT_THAT(all_texts(crash::private_texts(app)), IsSupersetOf({"small.en", "email", "#654321"}));
}

TEST_F(CrashPrivateTextsTest, StoredFilesAreReadAgainOnlyWhenTheyHaveChanged) {
    const auto path = models::paths::settings_path(app).value();
    AppSettings settings = AppSettings::defaults();
    settings.theme = "light";
    ASSERT_TRUE(settings::write_settings(path, settings));
    ASSERT_TRUE(vocabulary::write_vocab(app, {{"Zorblatt"}}));
    EXPECT_THAT(all_texts(crash::private_texts(app)), UnorderedElementsAre("light", "Zorblatt"));

    // Changed in place with its size and time kept, the file is taken for the version already read: what was
    // read is held, not read again for every breadcrumb.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::string text = test_support::read_file(path);
    text.replace(text.find("light"), 5, "dusky");
    test_support::write_file(path, text);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_THAT(all_texts(crash::private_texts(app)), UnorderedElementsAre("light", "Zorblatt"));

    // Written as the program writes them, both are read again.
    settings.theme = "sepia";
    ASSERT_TRUE(settings::write_settings(path, settings));
    ASSERT_TRUE(vocabulary::write_vocab(app, {{"Quendrel"}}));
    EXPECT_THAT(all_texts(crash::private_texts(app)), UnorderedElementsAre("sepia", "Quendrel"));
    std::filesystem::remove(path);
    EXPECT_THAT(all_texts(crash::private_texts(app)), UnorderedElementsAre("Quendrel"));
}

} // namespace
