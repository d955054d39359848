// One dictation through real parts: espeak-ng speech fed at real-time pace into a private PulseAudio's pipe
// microphone, the real recogniser on a scripted model, the e-mail layout, our GTK clipboard and an XTest Ctrl+V
// into a GTK entry of another process under Xvfb, then the history and usage files.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "audio/capture.hpp"
#include "commands/recording.hpp"
#include "email_format.hpp"
#include "history.hpp"
#include "integration/generated_models.hpp"
#include "models/info.hpp"
#include "models/paths.hpp"
#include "platform/linux/desktop.hpp"
#include "settings.hpp"
#include "support/gtk_main.hpp"
#include "support/paste_target.hpp"
#include "support/pulse_server.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_home.hpp"
#include "support/xvfb.hpp"
#include "text_unicode.hpp"
#include "usage_stats.hpp"

namespace {

namespace fs = std::filesystem;
using commands::recording::StopRecordingResult;
using std::chrono::milliseconds;

const std::string microphone = "Pipe Microphone";
// What the scripted model's decoder says, whatever it hears; the speech fed is the same sentence.
const std::string spoken = "hey John can you send the report thanks Mike";
// The e-mail layout of it, written out so that a change in the layout shows here.
const std::string laid_out = "Hey John,\n\nCan you send the report.\n\nThanks,\nMike";

struct DictationTest : ::testing::Test {
    const std::string display = test_support::shared_xvfb().display();
    test_support::PulseServer pulse{{.source_name = "pipe_mic", .description = microphone}};
    test_support::TempHome home;
    test_support::GtkTestApp app{home.path() / "data"};
    std::shared_ptr<AppState> state = AppState::create();
    std::shared_ptr<audio::capture::HeldStream> held = std::make_shared<audio::capture::HeldStream>();
    std::unique_ptr<test_support::PasteTarget> target;

    void SetUp() override {
        test_support::init_gtk(display);
        app.managed().manage(std::make_shared<platform::Desktop>(
            platform::make_linux_desktop({.display = display, .sound_server = pulse.address()})));
        app.managed().manage(held);
        app.managed().manage(state);

        AppSettings chosen;
        chosen.default_mode = "email";
        chosen.microphone_device = microphone;
        ASSERT_TRUE(settings::write_settings(models::paths::settings_path(app).value(), chosen));
        const fs::path model =
            models::paths::models_dir(app).value() / models::info::find_model(chosen.active_model)->file_name;
        generated_models::write_scripted(model, " " + spoken);

        target = std::make_unique<test_support::PasteTarget>(display);
        ASSERT_TRUE(target->wait_line([](const std::string& l) { return l == "focus"; }, milliseconds(15'000)));
    }
    void TearDown() override { held->stream.reset(); } // before the sound server goes

    // Runs the main loop for `time`, as the application's main thread would while the microphone records.
    static void pump_for(milliseconds time) {
        test_support::pump_until([] { return false; }, time);
    }

    // The stop as a task of the runtime, while this thread runs the main loop that the paste needs.
    Result<StopRecordingResult> stop() {
        auto outcome = std::make_shared<std::promise<Result<StopRecordingResult>>>();
        auto future = outcome->get_future();
        app.runtime().spawn("stop_recording",
                            [this, outcome] { outcome->set_value(commands::recording::recording_stop(app, *state)); });
        EXPECT_TRUE(test_support::pump_until(
            [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            milliseconds(300'000)));
        return future.get();
    }

    std::size_t recorded() const {
        return state->samples->with([](const auto& s) { return s.size(); });
    }
};

TEST_F(DictationTest, SpeechFromThePipeMicrophoneIsPastedAsAnEmail) {
    ASSERT_EQ(email_format::maybe_format_transcript("email", spoken), laid_out);

    // First dictation: the speech, fed at real-time pace while the recording runs.
    ASSERT_TRUE(commands::recording::recording_start(app, *state));
    ASSERT_TRUE(state->is_recording->load());
    {
        test_support::PipeFeeder feeder(pulse.fifo(), test_support::make_speech(spoken, 44'100, 2), 44'100, 2);
        ASSERT_TRUE(test_support::pump_until([&] { return feeder.finished(); }, milliseconds(30'000)));
    }
    pump_for(milliseconds(300)); // the last fragments on their way through the server
    ASSERT_GT(recorded(), 16'000u) << "the speech lasts more than a second";

    test_support::StderrCapture log;
    const auto result = stop();
    const std::string logged = log.finish();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, (StopRecordingResult{laid_out, true, false}));
    EXPECT_EQ(logged.find("report"), std::string::npos) << "dictated words reached the log:\n" << logged;

    EXPECT_TRUE(target->wait_text(laid_out, milliseconds(10'000), test_support::pump_pending))
        << "the entry never held the e-mail";
    target->send("clipboard");
    const auto served = target->wait_line([](const std::string& l) { return l.rfind("clipboard", 0) == 0; },
                                          milliseconds(10'000), test_support::pump_pending);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->text, "clipboard:" + laid_out);

    const auto events = app.events();
    ASSERT_EQ(app.event_names(), std::vector<std::string>{"transcription:complete"});
    EXPECT_EQ(events[0].payload, (json_io::Json{{"transcript", laid_out}, {"pasted", true}, {"filtered", false}}));

    const auto history = history::load_history(app).value();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].text, laid_out);
    EXPECT_EQ(history[0].model_id, "base.en");
    EXPECT_EQ(commands::recording::get_transcription_history(*state), history);

    const auto usage = usage_stats::load(app);
    EXPECT_EQ(usage.total_dictations, 1u);
    EXPECT_EQ(usage.total_words, text_unicode::word_count(laid_out));
    EXPECT_GT(usage.total_recording_secs, 1.0);
    EXPECT_FALSE(state->is_processing->load());

    // Second dictation with no sound: the microphone delivers a second of digital silence. (An idle pipe source
    // delivers no samples at all, which is a stop too short to judge.)
    ASSERT_TRUE(commands::recording::recording_start(app, *state));
    {
        test_support::PipeFeeder feeder(pulse.fifo(), std::vector<std::int16_t>(44'100 * 2, 0), 44'100, 2);
        ASSERT_TRUE(test_support::pump_until([&] { return feeder.finished(); }, milliseconds(30'000)));
    }
    pump_for(milliseconds(300));
    ASSERT_GE(recorded(), 8'000u);
    const auto silent = stop();
    ASSERT_TRUE(silent.has_value()) << silent.error().display();
    EXPECT_EQ(*silent, (StopRecordingResult{"", false, true}));
    const auto after = app.events();
    ASSERT_EQ(app.event_names(),
              (std::vector<std::string>{"transcription:complete", "recording:error", "transcription:complete"}));
    EXPECT_EQ(after[1].payload, "Microphone 'Pipe Microphone' is not receiving audio. Check the connection or choose "
                                "another microphone in settings.");
    EXPECT_EQ(after[2].payload, commands::recording::to_json(*silent));
    EXPECT_FALSE(state->stream_alive->get()) << "a silent stream is reopened at the next start";

    // Nothing was pasted, saved or counted for it.
    EXPECT_FALSE(target->wait_line([](const std::string& l) { return l.rfind("text:", 0) == 0; }, milliseconds(300),
                                   test_support::pump_pending));
    EXPECT_EQ(history::load_history(app).value(), history);
    EXPECT_EQ(usage_stats::load(app).total_dictations, 1u);
}

} // namespace
