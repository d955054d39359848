// What reports are scrubbed of in the running application: read from the stored files and the live state of a
// data directory of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

class CrashPrivateTextsTest : public ::testing::Test {
protected:
    test_support::TempHome home;
    fakes::FakeApp app{home.path() / "data"};
};

TEST_F(CrashPrivateTextsTest, HoldTheHistoryTheDictionaryTheMicrophoneAndTheSettingsTheUserChanged) {
    EXPECT_THAT(crash::private_texts(app).texts, testing::IsEmpty()) << "nothing stored, nothing managed";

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
    EXPECT_EQ(p.home, crash::scrub::home_directory());
    EXPECT_THAT(p.texts, UnorderedElementsAre("please buy oat milk", "call Ann at noon", "Desk Mic Quentaro",
                                              "Kubernetes", "Zorblatt", "light", "#123456", "Headset Pelagrin"))
        << "the settings left at their defaults say nothing of the user";

    settings.active_model = "small.en";
    settings.default_mode = "email";
    settings.overlay_accent_color = "#654321";
    ASSERT_TRUE(settings::write_settings(models::paths::settings_path(app).value(), settings));
    EXPECT_THAT(crash::private_texts(app).texts, IsSupersetOf({"small.en", "email", "#654321"}));
}

} // namespace
