// One dictation through recording control, on fakes for the desktop and the real recogniser with a scripted
// model whose decoder says "Send the report." whatever it hears.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "audio/capture.hpp"
#include "commands/recording.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/fake_desktop.hpp"
#include "history.hpp"
#include "integration/generated_models.hpp"
#include "lib.hpp"
#include "settings.hpp"
#include "support/child_process.hpp"
#include "support/small_disk.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_home.hpp"
#include "usage_stats.hpp"
#include "whisper/decoding_state.hpp"

namespace {
namespace fs = std::filesystem;
using commands::recording::StopRecordingResult;

// The decoder's raw text begins with a space and the transcript does not, hence two constants: one
// to write into models, one to compare with.
constexpr const char* spoken = " Send the report.";
constexpr const char* pasted_text = "Send the report.";

// Repeatable noise, well above the silence threshold. The top 12 bits of x give 0 to 4095, and
// taking off 2048 gives -2048 to 2047, which fits the sample type. The first sample is 978 - 2048
// = -1070.
std::vector<std::int16_t> noise(std::size_t n) {
    std::vector<std::int16_t> samples(n);
    std::uint32_t x = 7;
    for (auto& s : samples) {
        x = x * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(static_cast<int>(x >> 20) - 2048);
    }
    return samples;
}

// Samples of +level and -level in turn: rms and peak are both level/32767.
std::vector<std::int16_t> alternating(std::size_t n, std::int16_t level) {
    std::vector<std::int16_t> samples(n, level);
    // Starts at 1 so that even places keep +level: alternating(4, 3) is 3, -3, 3, -3.
    for (std::size_t i = 1; i < n; i += 2) {
        samples[i] = static_cast<std::int16_t>(-level);
    }
    return samples;
}

// Drives the recording commands directly with a loaded model. Most tests skip the capture: they
// put samples into the shared buffer and call stop, which decodes, pastes through the fake
// clipboard and keyboard, stores the entry and emits events. The paths and the app are built from
// one another, so the order of the members matters.
class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The model file has to exist before ensure_model_loaded below, which picks base.en when
        // no settings file says otherwise.
        generated_models::write_scripted(data_dir / "whisper-models" / "ggml-base.en.bin", spoken);
        app.managed().manage(state);
        app.managed().manage(fakes.desktop());
        app.managed().manage(std::make_shared<audio::capture::HeldStream>());
        ASSERT_TRUE(commands::recording::ensure_model_loaded(app, *state));
        fakes.audio_input->default_device = platform::AudioDevice{"Built-in Microphone", true};
        fakes.audio_input->device_list = {{"Built-in Microphone", true}, {"USB Mic", true}};
        // The paste runs on the main thread: this thread plays it for the test.
        main_pump = std::thread([this] {
            // A stop called on the test's thread blocks until its paste has run, so something else
            // has to drain the queue or the test would hang.
            while (!stop_pump) {
                app.fake_main().drain();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void TearDown() override {
        // The flag must be set before the join, or the loop would not end. The join must come
        // before the members are destroyed, because the thread uses the app and a thread destroyed
        // while joinable ends the process.
        stop_pump = true;
        main_pump.join();
    }

    // Writes a whole settings file with defaults for everything else; nullopt means that no
    // microphone is configured.
    void configure_microphone(std::optional<std::string> name) {
        AppSettings s;
        s.microphone_device = std::move(name);
        ASSERT_TRUE(settings::write_settings(data_dir / "settings.json", s));
    }
    // What a recording left in the buffer, as if the capture callback had appended it.
    Result<StopRecordingResult> stop_with(std::vector<std::int16_t> samples) {
        // Replaces the buffer instead of adding to it. No start is needed first: stop works on
        // whatever the buffer holds. After a real start, call this later, because opening a stream
        // empties the buffer.
        state->samples->set(std::move(samples));
        return commands::recording::recording_stop(app, *state);
    }
    std::vector<std::string> events() const { return app.event_names(); }

    test_support::TempHome home;
    // Must stay below home and above app: members are initialised in the order of declaration, and
    // each of these uses the one before.
    fs::path data_dir = home.path() / "data";
    fakes::FakeApp app{data_dir};
    std::shared_ptr<AppState> state = AppState::create();
    fakes::FakeDesktop fakes;
    // Written by the test's thread and read by the pump, hence atomic.
    std::atomic<bool> stop_pump{false};
    std::thread main_pump;
};

TEST_F(RecordingTest, ThresholdsDecideWhatReachesTheRecogniser) {
    std::vector<std::int16_t> quiet_with_a_peak(8'000, 0);
    // At 16,000 samples a second this is 500 ms. The single 4 gives an rms of about 0.0000014, so
    // only the peak can save the recording from being judged silent.
    quiet_with_a_peak[4'000] = 4; // peak 0.00012 over the threshold, rms far under it
    // Rows walk along two limits. Below 1,600 samples (100 ms) nothing goes to the recogniser;
    // from 8,000 samples (500 ms) on, a recording is dropped as silent when both rms and peak lie
    // under 0.0001. The expected result lists the transcript, whether it was pasted, and a flag
    // that is true in the rows where nothing was.
    const struct {
        const char* name;
        std::vector<std::int16_t> samples;
        StopRecordingResult expected;
    } cases[] = {
        {"nothing", {}, {"", false, true}},
        {"99 ms", noise(1'599), {"", false, true}},
        // whisper.cpp itself hears nothing in 100 ms; what matters is that the samples were handed to it.
        {"100 ms", noise(1'600), {"", false, true}},
        {"499 ms of zeros is not judged silent", std::vector<std::int16_t>(7'999, 0), {pasted_text, true, false}},
        {"500 ms of zeros is silent", std::vector<std::int16_t>(8'000, 0), {"", false, true}},
        {"rms under, peak over", quiet_with_a_peak, {pasted_text, true, false}},
        // 3/32767 lies just under the threshold of 0.0001 and 4/32767 just over it, for rms and peak alike.
        {"rms and peak just under", alternating(8'000, 3), {"", false, true}},
        {"rms and peak just over", alternating(8'000, 4), {pasted_text, true, false}},
        {"just under but shorter than 500 ms", alternating(7'999, 3), {pasted_text, true, false}},
    };
    for (const auto& c : cases) {
        // The fake clipboard keeps its contents between rows, so an old paste would look like a
        // new one.
        fakes.clipboard->contents.reset();
        test_support::StderrCapture log;
        const auto result = stop_with(c.samples);
        const bool heard = log.finish().find("whisper input: ") != std::string::npos;
        // The log line depends on the length alone: the silent rows of 8,000 samples have it too,
        // although they give no text.
        EXPECT_EQ(heard, c.samples.size() >= 1'600) << c.name;
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().display();
        EXPECT_EQ(*result, c.expected) << c.name;
        EXPECT_EQ(fakes.clipboard->contents.has_value(), c.expected.pasted) << c.name;
        EXPECT_FALSE(state->is_processing->load()) << c.name;
        // The app collects events over all rows, so only the last one belongs to this row.
        const auto last = app.events().back();
        EXPECT_EQ(last.name, "transcription:complete") << c.name;
        EXPECT_EQ(last.payload, commands::recording::to_json(c.expected)) << c.name;
    }
    // Four rows expect a paste. The count over the whole loop also catches a key press in a row
    // that should have none.
    EXPECT_EQ(std::count(fakes.keyboard->events.begin(), fakes.keyboard->events.end(), "Ctrl+V down"), 4);
}

TEST_F(RecordingTest, AStopWithoutSamplesMarksALiveStreamDead) {
    // No stream is open here; the flag alone plays one that is thought to work but delivers
    // nothing.
    state->stream_alive->set(true);
    EXPECT_EQ(stop_with({}).value(), (StopRecordingResult{"", false, true}));
    // Clearing the flag makes the next start open a new stream instead of relying on one that gave
    // no sound.
    EXPECT_FALSE(state->stream_alive->get());
    EXPECT_EQ(events(), std::vector<std::string>{"transcription:complete"});
}

TEST_F(RecordingTest, OnlyTheFirstThirtySecondsAreHeardAndCounted) {
    // 720,000 samples are 45 seconds. The statistics must show the 30 seconds that were heard,
    // which are 480,000 samples.
    ASSERT_TRUE(stop_with(noise(720'000)).value().pasted);
    const auto stats = usage_stats::load(app);
    EXPECT_DOUBLE_EQ(stats.total_recording_secs, 30.0);
    EXPECT_EQ(stats.total_dictations, 1u);
}

TEST_F(RecordingTest, SilentStopsSayWhatIsWrongWithTheConfiguredMicrophone) {
    // Silence alone is no error when no microphone is configured. A configured one is named in the
    // message, and the last row shows that its absence is reported in preference to the stream's
    // failure. "USB Mic" is in the fixture's device list, "Gone Mic" is not.
    const struct {
        std::optional<std::string> microphone;
        bool stream_failed; // the stream reported a failure during the recording
        std::vector<std::string> events;
        std::string message;
    } cases[] = {
        {std::nullopt, false, {"transcription:complete"}, ""},
        {std::nullopt,
         true,
         {"recording:error", "transcription:complete"},
         "Audio device error: the recording stream failed and no sound arrived"},
        {"USB Mic",
         false,
         {"recording:error", "transcription:complete"},
         "Microphone 'USB Mic' is not receiving audio. Check the connection or choose another microphone in settings."},
        {"Gone Mic",
         true,
         {"recording:error", "transcription:complete"},
         "Microphone 'Gone Mic' is not connected. Open settings to choose a microphone."},
    };
    for (const auto& c : cases) {
        // A new app for each row starts with an empty event list, while the state and the desktop
        // are shared. The pump drains only the fixture's app, which is enough here because a
        // silent stop pastes nothing.
        fakes::FakeApp fresh{data_dir};
        fresh.managed().manage(state);
        fresh.managed().manage(fakes.desktop());
        configure_microphone(c.microphone);
        state->stream_alive->set(!c.stream_failed);
        // One second of zeros is long enough to be judged silent.
        state->samples->set(std::vector<std::int16_t>(16'000, 0));
        EXPECT_EQ(commands::recording::recording_stop(fresh, *state).value(), (StopRecordingResult{"", false, true}));
        EXPECT_EQ(fresh.event_names(), c.events);
        if (!c.message.empty()) {
            // The error is emitted before the completion event, so it is the first of the two.
            EXPECT_EQ(fresh.events()[0].payload, c.message);
        }
        EXPECT_FALSE(state->stream_alive->get()) << "a silent stream is reopened at the next start";
    }
}

TEST_F(RecordingTest, StartsThatChangeNothing) {
    // While a stop is processing.
    state->is_processing->store(true);
    // The start reports success although it does nothing: a key press during processing is
    // ignored, not shown as a failure.
    EXPECT_TRUE(commands::recording::recording_start(app, *state));
    EXPECT_FALSE(state->is_recording->load());
    state->is_processing->store(false);

    // A second start during a recording with a live stream keeps the audio recorded so far.
    ASSERT_TRUE(commands::recording::recording_start(app, *state));
    ASSERT_TRUE(state->is_recording->load());
    // The 100 samples serve as a marker: a start that opened a new stream would have emptied the
    // buffer.
    state->samples->set(noise(100));
    EXPECT_TRUE(commands::recording::recording_start(app, *state));
    EXPECT_EQ(state->samples->get().size(), 100u);
    // The fake input keeps a list of the streams it has opened, so its size tells whether a start
    // reused one.
    EXPECT_EQ(fakes.audio_input->streams.size(), 1u);

    // A dead stream behind a set flag is stale: the start opens a new stream with an empty buffer.
    state->stream_alive->set(false);
    EXPECT_TRUE(commands::recording::recording_start(app, *state));
    EXPECT_TRUE(state->is_recording->load());
    EXPECT_TRUE(state->samples->get().empty());
    EXPECT_EQ(fakes.audio_input->streams.size(), 2u);
}

// Each step repairs the fault just seen and meets the next one: model, sound server, configured
// microphone, opening the stream.
TEST_F(RecordingTest, StartFailuresInTheirOrder) {
    // The model comes before the permission.
    state = AppState::create(); // nothing loaded
    // The commands are given the state directly, but code that looks it up through the app must
    // find the new one too.
    app.managed().manage(state);
    fs::remove(data_dir / "whisper-models" / "ggml-base.en.bin");
    // Both faults are present at once, so an error that names the model file proves which check
    // runs first.
    fakes.permissions->sound_server = false;
    auto failed = commands::recording::recording_start(app, *state);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().display().find("ggml-base.en.bin"), std::string::npos) << failed.error().display();

    generated_models::write_scripted(data_dir / "whisper-models" / "ggml-base.en.bin", spoken);
    EXPECT_EQ(commands::recording::recording_start(app, *state).error().display(),
              "Microphone unavailable: the sound server is not running or not reachable. Check the desktop's sound "
              "settings.");

    fakes.permissions->sound_server = true;
    configure_microphone("Unplugged Mic");
    // Set on purpose to show that a start refused for a missing microphone clears the flag, even
    // if a stream seemed alive.
    state->stream_alive->set(true);
    EXPECT_EQ(commands::recording::recording_start(app, *state).error().display(),
              "Microphone 'Unplugged Mic' is not connected. Open settings to choose a microphone.");
    EXPECT_FALSE(state->stream_alive->get());

    configure_microphone(std::nullopt);
    fakes.audio_input->build_error = "device busy";
    const auto audio = commands::recording::recording_start(app, *state);
    // rfind with position 0 tests for a prefix; the text after it comes from the device and is
    // left open.
    EXPECT_EQ(audio.error().display().rfind("Audio device error: ", 0), 0u) << audio.error().display();
    EXPECT_FALSE(state->is_recording->load());
}

// The history holds 50 entries at most. Adding one to a full list drops "entry 0", so "entry 1"
// comes to the front and the new text stands at the back.
TEST_F(RecordingTest, TheFiftyFirstPasteDropsTheOldestEntry) {
    std::vector<TranscriptionEntry> fifty;
    for (std::uint64_t i = 0; i < 50; ++i) {
        fifty.push_back({"entry " + std::to_string(i), i + 1, "tiny.en"});
    }
    // Fills only the list in memory, with nothing written to the file yet.
    state->history.set(fifty);
    ASSERT_TRUE(commands::recording::recording_start(app, *state)); // loads base.en
    ASSERT_TRUE(stop_with(noise(16'000)).value().pasted);

    const auto in_memory = commands::recording::get_transcription_history(*state);
    ASSERT_EQ(in_memory.size(), 50u);
    EXPECT_EQ(in_memory.front().text, "entry 1");
    EXPECT_EQ(in_memory.back().text, pasted_text);
    // The old entries say tiny.en, so base.en shows that the new entry took its id from the model
    // in use.
    EXPECT_EQ(in_memory.back().model_id, "base.en");
    // Equality with the file shows that the save wrote the whole list, including the entries that
    // had been in memory only.
    EXPECT_EQ(history::load_history(app).value(), in_memory);
}

TEST_F(RecordingTest, ATextThatCannotBeStoredIsStillPastedAndTheUserIsToldWhy) {
    // How the data folder fails; the disks need a mount, which only root may make.
    enum class Disk { HistoryBlocked, UsageBlocked, Full, ReadOnly };
    const struct {
        const char* name;
        Disk disk;
        std::optional<std::string> told;
    } cases[] = {
        {"history blocked", Disk::HistoryBlocked,
         "History could not store it: cannot write " + (data_dir / "transcription_history.json").string() +
             ": Is a directory."},
        {"usage blocked", Disk::UsageBlocked,
         "Usage could not store it: cannot write " + (data_dir / "usage_stats.json").string() + ": Is a directory."},
        {"full disk", Disk::Full, "History and Usage could not store it: no space is left on the disk."},
        {"read-only disk", Disk::ReadOnly, "History and Usage could not store it: the disk is read-only."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state->history.set({});
        // The app lives through all rows, so new events are counted from here.
        const std::size_t events_before = app.events().size();
        // Declared inside the loop, so a disk made for one row is gone before the next begins.
        std::optional<test_support::SmallDisk> disk;
        if (c.disk == Disk::Full || c.disk == Disk::ReadOnly) {
            disk.emplace(data_dir, 64 * 1024);
            if (!disk->mounted()) {
                continue; // not root: the blocked files above show the same paths
            }
            if (c.disk == Disk::Full) {
                disk->fill();
            } else {
                ASSERT_TRUE(disk->make_read_only());
            }
        } else {
            // An earlier row may have left a directory with contents under this name, which
            // fs::remove would refuse to delete.
            fs::remove_all(data_dir / "transcription_history.json");
            fs::remove_all(data_dir / "usage_stats.json");
            const char* blocked = c.disk == Disk::HistoryBlocked ? "transcription_history.json" : "usage_stats.json";
            // A directory in the file's place makes the write fail for root as well, whom
            // permission bits would not stop.
            fs::create_directories(data_dir / blocked / "blocker");
        }

        const auto result = stop_with(noise(16'000));
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(result->pasted);
        EXPECT_EQ(result->transcript, pasted_text);
        // The stop succeeds and carries the problem in its result, because the text has already
        // reached the user.
        EXPECT_EQ(result->save_error, c.told);
        const auto emitted = app.events();
        // One event for the whole stop: the failed store travels inside the completion event and
        // has none of its own.
        ASSERT_EQ(emitted.size(), events_before + 1);
        EXPECT_EQ(emitted.back().payload.value("save_error", ""), c.told.value_or(""));
        // What the pages list after this and after a restart alike: what the files hold.
        EXPECT_EQ(state->history.get(), history::load_history(app).value_or(std::vector<TranscriptionEntry>{}));
        // An entry that could not be written does not stay in memory either. Only the row with
        // usage blocked can store its entry, so it alone has one.
        EXPECT_EQ(state->history.get().size(), c.disk == Disk::UsageBlocked ? 1u : 0u);
        // The mirror image: usage counts the dictation when only the history is blocked, so
        // neither store depends on the other.
        EXPECT_EQ(usage_stats::get_usage_stats(app).total_dictations, c.disk == Disk::HistoryBlocked ? 1u : 0u);
    }
}

TEST_F(RecordingTest, AFailedPasteLeavesNoTrace) {
    // Makes the fake clipboard refuse the text, so the paste fails after the decoding has
    // succeeded.
    fakes.clipboard->write_error = "selection refused";
    const auto result = stop_with(noise(16'000));
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().display().find("selection refused"), std::string::npos) << result.error().display();
    EXPECT_TRUE(state->history.get().empty());
    EXPECT_EQ(usage_stats::load(app).total_dictations, 0u);
    EXPECT_TRUE(events().empty());
    // The flag has to be cleared on the failing path too; left set, it would make each later start
    // do nothing.
    EXPECT_FALSE(state->is_processing->load());
}

TEST_F(RecordingTest, AHallucinationIsReturnedButNotPasted) {
    generated_models::write_scripted(data_dir / "whisper-models" / "ggml-tiny.en.bin", " Thanks for watching.");
    ASSERT_TRUE(commands::recording::load_model(app, *state, "tiny.en"));
    // The text is well over the length and silence limits, so only its wording keeps it from being
    // pasted.
    EXPECT_EQ(stop_with(noise(16'000)).value(), (StopRecordingResult{"Thanks for watching.", false, true}));
    EXPECT_FALSE(fakes.clipboard->contents.has_value());
}

// A stop that comes while its start is still on its way must win: otherwise the microphone stays on and the
// next dictation pastes old speech.
TEST_F(RecordingTest, AStartNeverOvertakesItsStop) {
    // The ticket records the moment of the request. A stop that runs afterwards makes it stale,
    // and the start then returns success without opening a device.
    const auto ticket = commands::recording::start_ticket(*state); // the hotkey asked for a start...
    ASSERT_TRUE(stop_with({}));                                    // ...the key came up before it ran
    EXPECT_TRUE(commands::recording::recording_start(app, *state, ticket));
    EXPECT_FALSE(state->is_recording->load());
    EXPECT_TRUE(fakes.audio_input->streams.empty()) << "nothing was opened for a start that lost";

    // A stop that runs while the start is opening the device.
    class StoppingInput : public fakes::FakeAudioInput {
    public:
        // Runs inside the opening of the device, after the start has begun and before it can
        // finish, which is a moment that timing alone would seldom hit.
        std::function<void()> during_open;
        tl::expected<std::unique_ptr<platform::InputStream>, std::string>
        build_input_stream(const platform::AudioDevice& device, const platform::StreamConfig& config,
                           platform::DataCallback on_data, platform::ErrorCallback on_error) override {
            // The stop runs on the same thread that is inside the start, so the start must not
            // hold a lock here that the stop needs.
            during_open();
            return FakeAudioInput::build_input_stream(device, config, std::move(on_data), std::move(on_error));
        }
    };
    auto input = std::make_shared<StoppingInput>();
    input->default_device = fakes.audio_input->default_device;
    // A failed ASSERT in this lambda leaves only the lambda, but it still marks the test as
    // failed.
    input->during_open = [&] { ASSERT_TRUE(commands::recording::recording_stop(app, *state)); };
    auto desktop = fakes.desktop();
    desktop->audio_input = input;
    // Puts the stopping input in place of the plain one before the next start looks up the
    // desktop.
    app.managed().manage(desktop);
    EXPECT_TRUE(commands::recording::recording_start(app, *state));
    // The start has to check again once the device is open; otherwise it would set the flag after
    // the stop had already finished.
    EXPECT_FALSE(state->is_recording->load());

    // Without a stop in between, the next start records.
    EXPECT_TRUE(commands::recording::recording_start(app, *state));
    EXPECT_TRUE(state->is_recording->load());
}

// The state a dictation decodes in is made while the user speaks, for the model that will hear the words, and
// freed after the text is out.
TEST_F(RecordingTest, EachDictationDecodesInAStateMadeForTheModelThatHearsIt) {
    generated_models::write_scripted(data_dir / "whisper-models" / "ggml-tiny.en.bin", " Other words.");
    // The live count once it has reached `count`, or after five seconds.
    const auto wait_for_live = [](std::int64_t count) {
        test_support::wait_until([&] { return whisper::live_decoding_states() == count; }, std::chrono::seconds(5));
        return whisper::live_decoding_states();
    };
    // The rows build on each other: the second leaves tiny.en loaded, so the third starts with a
    // state for tiny.en and must drop it when base.en comes back.
    const struct {
        const char* name;
        const char* switch_to; // a model loaded between the start and the stop
        const char* expected;
        const char* model_id;
    } cases[] = {
        {"prepared during the recording", nullptr, pasted_text, "base.en"},
        {"model switched while the state waits", "tiny.en", "Other words.", "tiny.en"},
        {"switched back", "base.en", pasted_text, "base.en"},
        {"again on the same model", nullptr, pasted_text, "base.en"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(commands::recording::recording_start(app, *state)) << c.name;
        // The state is made in the background, so the count is waited for. It is checked before
        // any samples arrive, which shows that the start makes it and not the stop.
        EXPECT_EQ(wait_for_live(1), 1) << c.name << ": the start prepares one state";
        if (c.switch_to != nullptr) {
            // Loaded after the state was prepared, so that state belongs to the wrong model when
            // the stop comes.
            ASSERT_TRUE(commands::recording::load_model(app, *state, c.switch_to)) << c.name;
        }
        const auto result = stop_with(noise(16'000));
        ASSERT_TRUE(result) << c.name << ": " << result.error().display();
        EXPECT_EQ(result->transcript, c.expected) << c.name;
        // The history must name the model that heard the words, not the one that was loaded at the
        // start.
        EXPECT_EQ(state->history.get().back().model_id, c.model_id) << c.name;
        // The freeing happens on another thread after the result is out, so zero may be reached a
        // little later.
        EXPECT_EQ(wait_for_live(0), 0) << c.name << ": the used state is freed";
    }
    // A tap too short to transcribe lets its prepared state go at once.
    ASSERT_TRUE(commands::recording::recording_start(app, *state));
    EXPECT_EQ(wait_for_live(1), 1);
    // 100 samples are about 6 ms, far below the 100 ms limit, so the prepared state is never
    // decoded in and has to be dropped unused.
    EXPECT_EQ(stop_with(noise(100)).value(), (StopRecordingResult{"", false, true}));
    EXPECT_EQ(wait_for_live(0), 0);
}

// Model loads wait for each other; six of them in flight must not keep a stop from running.
TEST_F(RecordingTest, AStopNeverWaitsForLoadsInFlight) {
    generated_models::write_scripted(data_dir / "whisper-models" / "ggml-tiny.en.bin", " Other words.");
    // Goes through the command dispatcher instead of calling the function, because the question is
    // whether waiting loads use up what runs the commands. The returned value only says that the
    // command was taken; its answer comes later through the responder.
    auto command = [&](std::string name, const char* args, shell::Responder respond) {
        return quillorbant::dispatch_command({std::move(name), json_io::parse(args).value(), &app, std::move(respond)});
    };
    // Stands outside the block because the loads answer after the lock is released, and is atomic
    // because the responders run on other threads.
    std::atomic<int> loads_answered{0};
    {
        const std::lock_guard one_load(*state->model_load); // every load now waits for this
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(command("load_model", R"({"modelId": "tiny.en"})", [&](shell::Reply) { ++loads_answered; }));
        }
        state->samples->set(noise(16'000));
        std::promise<shell::Reply> stopped;
        ASSERT_TRUE(command("stop_recording", "{}", [&](shell::Reply r) { stopped.set_value(std::move(r)); }));
        auto answer = stopped.get_future();
        // The limit turns a stop that is stuck behind the loads into a failed check instead of a
        // hanging test. The pump still runs the paste while this thread waits.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the stop waited";
        const auto reply = answer.get();
        ASSERT_TRUE(reply.has_value()) << reply.error();
        // The transcript comes from base.en, loaded in SetUp: loads that are still waiting do not
        // touch the model in use.
        EXPECT_EQ((*reply)["transcript"], pasted_text);
        // With no load answered, the stop must have run while the six were still held up.
        EXPECT_EQ(loads_answered.load(), 0);
    }
    // The lock went with the block, so the loads can now run one after another. The wait is needed
    // also because their responders write to a counter on this stack.
    ASSERT_TRUE(test_support::wait_until([&] { return loads_answered.load() == 6; }, std::chrono::seconds(60)))
        << loads_answered.load() << " of the loads answered";
    EXPECT_EQ(state->speech_context->get()->model_id, "tiny.en");
}

} // namespace
