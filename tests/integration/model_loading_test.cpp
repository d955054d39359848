/*
 * Checks how a speech model gets into AppState: by explicit id, on demand and by background
 * preload, with failures and overlapping calls included. The fixture writes two model files that
 * transcribe to different texts, so the text a loaded model yields shows which file was read.
 * Tests then look into speech_context, a slot that holds the model id together with its context
 * and runs a callback under its lock. load_model follows the id it is given, while
 * ensure_model_loaded takes the active id from settings.json and only when the slot is empty.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

#include "commands/recording.hpp"
#include "fakes/fake_app.hpp"
#include "integration/generated_models.hpp"
#include "settings.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_home.hpp"
#include "whisper/context.hpp"
#include "whisper/params.hpp"
#include "whisper/transcribe.hpp"

namespace {

namespace fs = std::filesystem;
namespace recording = commands::recording;
using namespace std::chrono_literals;

// Counts the library's "loading model from ..." lines: one per model file read.
std::atomic<int> loads_seen{0};
void count_loads(ggml_log_level, const char* text, void*) {
    // whisper.cpp's model reader announces each read of a model file once, whatever loader feeds it.
    if (text != nullptr && std::strstr(text, "whisper_model_load: loading model") != nullptr) {
        // Atomic because a load can run on any of the test's threads. Nothing resets the count,
        // and only OverlappingLoadsOfOneModelReadItOnce installs this callback, so the total is
        // that test's own.
        ++loads_seen;
    }
}

class ModelLoadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Library log lines on stderr would break the tests that compare the captured text
        // exactly.
        whisper::context::silence_library_logs();
        // Only these two models exist on disk. The tests rely on that: "small.en" is a known id
        // without a file, and "large.en" is not a known id at all.
        generated_models::write_scripted(models / "ggml-base.en.bin", " Base model.");
        generated_models::write_scripted(models / "ggml-tiny.en.bin", " Tiny model.");
    }

    void set_active_model(const std::string& id) {
        AppSettings settings;
        settings.active_model = id;
        ASSERT_TRUE(settings::write_settings(data_dir / "settings.json", settings));
    }

    std::optional<std::string> loaded_id() const {
        return state->speech_context->with([](const std::optional<state::LoadedModel>& m) {
            return m ? std::optional<std::string>(m->model_id) : std::nullopt;
        });
    }
    // Handing out the shared_ptr lets a test compare contexts by identity. While the test holds
    // the old pointer, its address cannot be reused, so equal pointers really mean that no new
    // context was made.
    std::shared_ptr<whisper::Context> loaded_context() const {
        return state->speech_context->with(
            [](const std::optional<state::LoadedModel>& m) { return m ? m->context : nullptr; });
    }
    // The loaded id and what the loaded model says, both read under the one lock: "id: text".
    std::string loaded_summary() const {
        // Call this only with a model loaded: the optional is dereferenced unchecked. Reading id
        // and text in two separate calls would let a switch slip in between and pair one model's
        // id with the other's text.
        return state->speech_context->with([](const std::optional<state::LoadedModel>& m) {
            const auto text =
                whisper::transcribe::transcribe(m->context, generated_models::one_second(false), "", "general");
            return m->model_id + ": " + text.value();
        });
    }

    test_support::TempHome home;
    // Members are initialised in the order they are declared: this path needs home, and models and
    // app need this path.
    fs::path data_dir = home.path() / "com.dorvane.quillorbant";
    fs::path models = data_dir / "whisper-models";
    fakes::FakeApp app{data_dir};
    std::shared_ptr<AppState> state = AppState::create();
};

TEST_F(ModelLoadingTest, EnsureLoadsTheActiveModelOnce) {
    test_support::StderrCapture capture;
    ASSERT_TRUE(recording::ensure_model_loaded(app, *state)); // no settings file: the default "base.en"
    EXPECT_EQ(loaded_summary(), "base.en: Base model.");
    const auto first = loaded_context();
    ASSERT_TRUE(recording::ensure_model_loaded(app, *state));
    EXPECT_EQ(loaded_context(), first);
    // The line appears once although ensure ran twice, so a call that finds a model loaded logs
    // nothing.
    EXPECT_EQ(capture.finish(), "[recording] model ready\n");
}

// Each step fails at a different point: the id is unknown, the file is missing, the settings
// cannot be read, the data directory cannot be found. The slot is checked once at the end, which
// covers all four.
TEST_F(ModelLoadingTest, EnsureFailuresLeaveNothingLoaded) {
    set_active_model("large.en");
    EXPECT_EQ(recording::ensure_model_loaded(app, *state).error().display(), "Unknown model id: large.en");

    set_active_model("small.en");
    EXPECT_EQ(recording::ensure_model_loaded(app, *state).error().display(),
              "Model not on disk: " + (models / "ggml-small.en.bin").string());

    fs::remove(data_dir / "settings.json");
    // A directory in place of the settings file makes reading it fail. The rest of the message
    // comes from the system, so only the start is compared; rfind with position 0 is a "starts
    // with" test.
    fs::create_directories(data_dir / "settings.json");
    EXPECT_EQ(recording::ensure_model_loaded(app, *state).error().display().rfind("IO error: ", 0), 0u);

    // A second app over the same directory, so that forgetting the home does not affect the
    // fixture's own app.
    fakes::FakeApp homeless{data_dir};
    homeless.forget_home();
    EXPECT_EQ(recording::ensure_model_loaded(homeless, *state).error().display(),
              "Settings error: app data dir: unknown path");
    EXPECT_FALSE(loaded_id());
}

TEST_F(ModelLoadingTest, EnsureKeepsWhateverModelIsLoaded) {
    ASSERT_TRUE(recording::load_model(app, *state, "tiny.en"));
    // From here the active model differs from the loaded one. ensure_model_loaded must still
    // succeed without switching, because it asks whether any model is loaded, not whether it is
    // the active one.
    set_active_model("base.en");
    EXPECT_TRUE(recording::ensure_model_loaded(app, *state));
    fs::remove(data_dir / "settings.json");
    fs::create_directories(data_dir / "settings.json"); // unreadable settings are never looked at
    EXPECT_TRUE(recording::ensure_model_loaded(app, *state));
    EXPECT_EQ(loaded_summary(), "tiny.en: Tiny model.");
}

TEST_F(ModelLoadingTest, LoadModelRefusesUnknownIdsAndMissingFiles) {
    // Ids are matched by exact case: "Base.en" is unknown although "base.en" would load.
    EXPECT_EQ(recording::load_model(app, *state, "Base.en").error().display(), "Unknown model id: Base.en");
    EXPECT_EQ(recording::load_model(app, *state, "large.en").error().display(), "Unknown model id: large.en");
    EXPECT_EQ(recording::load_model(app, *state, "small.en").error().display(),
              "Model file not found on disk: " + (models / "ggml-small.en.bin").string() + ". Download it first.");
    EXPECT_FALSE(loaded_id());
}

TEST_F(ModelLoadingTest, LoadModelSwitchesAndLeavesTheLoadedOneAlone) {
    test_support::StderrCapture capture;
    ASSERT_TRUE(recording::load_model(app, *state, "base.en"));
    const auto base = loaded_context();
    ASSERT_TRUE(recording::load_model(app, *state, "base.en"));
    // Asking again for the loaded id keeps the same context instead of reading the file a second
    // time.
    EXPECT_EQ(loaded_context(), base);
    EXPECT_EQ(loaded_summary(), "base.en: Base model.");

    ASSERT_TRUE(recording::load_model(app, *state, "tiny.en"));
    EXPECT_EQ(loaded_summary(), "tiny.en: Tiny model.");
    EXPECT_EQ(capture.finish(), ""); // the command logs nothing
    EXPECT_TRUE(app.events().empty());
}

TEST_F(ModelLoadingTest, FailedLoadsKeepTheModelInMemory) {
    ASSERT_TRUE(recording::load_model(app, *state, "base.en"));

    // The model is still in memory, yet asking for it again reports the missing file. The check of
    // the file therefore comes before the shortcut for a model already loaded.
    fs::remove(models / "ggml-base.en.bin");
    EXPECT_EQ(recording::load_model(app, *state, "base.en").error().display(),
              "Model file not found on disk: " + (models / "ggml-base.en.bin").string() + ". Download it first.");

    std::string noise(100'000, '\0');
    for (std::size_t k = 0; k < noise.size(); ++k) {
        // Fills the file with fixed noise, the same on each run. The cast keeps the low eight bits
        // of the shifted product: k = 1 gives 2654435761 >> 13 = 324027, whose low byte is 187.
        noise[k] = static_cast<char>((k * 2654435761u) >> 13);
    }
    test_support::write_file(models / "ggml-tiny.en.bin", noise);
    EXPECT_EQ(recording::load_model(app, *state, "tiny.en").error().display(),
              whisper::context::damaged_model_text((models / "ggml-tiny.en.bin").string()));
    // A new model may replace the old one only after it has been read successfully; a damaged file
    // must not empty the slot.
    EXPECT_EQ(loaded_summary(), "base.en: Base model.");
}

// Before the fix a FIFO here blocked the load for ever, and with it every start waiting for the load lock.
TEST_F(ModelLoadingTest, AModelPathThatIsNotARegularFileIsRefusedBeforeAnythingReadsIt) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string error;
    };
    // Reading these without a check would go wrong in different ways: opening a FIFO for reading
    // waits for a writer, and /dev/zero never ends.
    const std::vector<Case> cases = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "IO error: not a regular file"},
        {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "IO error: not a regular file"},
        {"directory", [](const fs::path& p) { fs::create_directories(p); }, "IO error: Is a directory"},
    };
    ASSERT_TRUE(recording::load_model(app, *state, "base.en"));
    // ensure_model_loaded below goes through small.en while load_model goes through tiny.en, so
    // both entry points meet the same odd path.
    set_active_model("small.en");
    for (const auto& c : cases) {
        for (const char* id : {"tiny.en", "small.en"}) {
            // remove_all also clears the directory left by an earlier case, accepts a path that
            // does not exist, and removes a symlink without touching its target.
            fs::remove_all(models / fmt::format("ggml-{}.bin", id));
            c.make(models / fmt::format("ggml-{}.bin", id));
        }
        EXPECT_EQ(recording::load_model(app, *state, "tiny.en").error().display(), c.error) << c.what;
        EXPECT_EQ(loaded_summary(), "base.en: Base model.") << c.what;
        // A start with nothing loaded loads the active model.
        const auto fresh = AppState::create();
        EXPECT_EQ(recording::ensure_model_loaded(app, *fresh).error().display(), c.error) << c.what;
    }
}

TEST_F(ModelLoadingTest, OverlappingLoadsOfOneModelReadItOnce) {
    // The log callback is global to the library, so it is put back to silence once the threads
    // have been joined.
    whisper_log_set(count_loads, nullptr);
    std::vector<std::thread> callers;
    // Sized before the threads start. Each thread writes only its own element and the vector never
    // grows, so no lock is needed.
    std::vector<Result<void>> results(4);
    for (std::size_t k = 0; k < results.size(); ++k) {
        callers.emplace_back([&, k] {
            // Calls 0 and 2 name base.en; calls 1 and 3 reach the same model through the default
            // settings, as no settings file exists. One read in total shows that both functions
            // share one load lock.
            results[k] = k % 2 == 0 ? recording::load_model(app, *state, "base.en")
                                    : recording::ensure_model_loaded(app, *state);
        });
    }
    for (auto& t : callers) {
        t.join();
    }
    whisper::context::silence_library_logs();
    for (const auto& r : results) {
        EXPECT_TRUE(r) << r.error().display();
    }
    EXPECT_EQ(loads_seen.load(), 1);
    EXPECT_EQ(loaded_id(), "base.en");
}

TEST_F(ModelLoadingTest, RacingSwitchesKeepTheIdWithItsModel) {
    for (int round = 0; round < 3; ++round) {
        std::thread tiny([&] { EXPECT_TRUE(recording::load_model(app, *state, "tiny.en")); });
        std::thread base([&] { EXPECT_TRUE(recording::load_model(app, *state, "base.en")); });
        std::thread ensure([&] { EXPECT_TRUE(recording::ensure_model_loaded(app, *state)); });
        tiny.join();
        base.join();
        ensure.join();
        const std::string summary = loaded_summary();
        // Either model may win the race. What must never appear is a mixed pair such as "tiny.en:
        // Base model.".
        EXPECT_TRUE(summary == "tiny.en: Tiny model." || summary == "base.en: Base model.") << summary;
    }
}

// Polls every 10 ms for up to a minute, so the condition must be cheap and repeatable. The last
// call after the loop catches a change that came during the final sleep.
bool eventually(const std::function<bool()>& condition) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

TEST_F(ModelLoadingTest, PreloadLoadsTheActiveModelInTheBackground) {
    set_active_model("tiny.en");
    // The preload finds its state through the app, so the state has to be managed before the
    // preload starts.
    app.managed().manage(state);
    recording::start_model_preload(app);
    ASSERT_TRUE(eventually([&] { return loaded_id().has_value(); }));
    EXPECT_EQ(loaded_id(), "tiny.en");
}

TEST_F(ModelLoadingTest, PreloadOnlyLogsAFailure) {
    set_active_model("small.en");
    app.managed().manage(state);
    test_support::StderrCapture capture;
    recording::start_model_preload(app);
    const std::string line =
        "[setup] model preload failed: Model not on disk: " + (models / "ggml-small.en.bin").string() + "\n";
    // text() is read while the background work may still be running. Comparing the whole text
    // means that one extra line would fail the test.
    EXPECT_TRUE(eventually([&] { return capture.text() == line; })) << capture.text();
    EXPECT_TRUE(app.events().empty());
}

TEST_F(ModelLoadingTest, PreloadWithoutManagedStateDoesNothing) {
    // Opened outside the block so that it is still capturing while the app's destructor finishes
    // the queued work.
    test_support::StderrCapture capture;
    {
        fakes::FakeApp bare{data_dir};
        recording::start_model_preload(bare);
    } // the runtime finishes its queued work before it goes
    EXPECT_EQ(capture.finish(), "");
}

} // namespace
