/*
 * Runs the recogniser against small generated model files whose decoder gives a fixed text, so
 * transcripts can be compared exactly. A test writes a model into a temporary home, loads it into
 * a shared context and passes samples, prompt and mode to transcribe, which either makes do with
 * the context or decodes in a state taken from a DecodingStates owner. The library's logger and
 * the count of live decoding states are shared by the whole process, so tests set the first
 * themselves and must give back every state they take. The remaining tests pin the parameters
 * handed to whisper.cpp and the silence of its log.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "integration/generated_models.hpp"
#include "prompts.hpp"
#include "support/child_process.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_home.hpp"
#include "whisper/context.hpp"
#include "whisper/decoding_state.hpp"
#include "whisper/params.hpp"
#include "whisper/transcribe.hpp"

namespace {

namespace fs = std::filesystem;
using generated_models::one_second;
using whisper::transcribe::transcribe;

// Model files live in the fixture's own temporary home, so tests cannot meet each other's files.
class RecogniserTest : public ::testing::Test {
protected:
    // The log callback belongs to the process, and LibraryLogTest puts the default one back for a
    // while. Setting it before each test keeps the result independent of the order they run in.
    void SetUp() override { whisper::context::silence_library_logs(); }

    // Two models in one test need two names, since the second write would otherwise go to the
    // first file. A failed load is reported here but gives null, because a fatal ASSERT cannot be
    // used in a function that returns a value; callers therefore assert on the result before using
    // it.
    std::shared_ptr<whisper::Context> load_scripted(const std::string& text, const char* name = "model.bin") {
        const fs::path path = home.path() / name;
        generated_models::write_scripted(path, text);
        auto context = whisper::context::load_whisper_context(path.string());
        EXPECT_TRUE(context) << context.error().debug();
        return context ? *context : nullptr;
    }

    test_support::TempHome home;
};

TEST_F(RecogniserTest, ScriptedModelGivesItsTextWhateverTheAudioPromptAndMode) {
    const auto context = load_scripted(" Hello there, Zelni.");
    ASSERT_TRUE(context);
    const std::string with_terms = prompts::build_initial_prompt("email", {"Kubernetes", "Zelni"});
    // The flag flips after each mode: general and chat get one_second(false), email and unknown
    // get one_second(true). An unknown mode must work like the known ones.
    bool noise = false;
    for (const char* mode : {"general", "email", "chat", "unknown"}) {
        const auto text = transcribe(context, one_second(noise), prompts::build_initial_prompt(mode, {}), mode);
        ASSERT_TRUE(text) << text.error().debug();
        // The scripted text starts with a space, which the cleaning has to take off.
        EXPECT_EQ(*text, "Hello there, Zelni.") << mode;
        noise = !noise;
    }
    EXPECT_EQ(transcribe(context, one_second(true), with_terms, "email").value(), "Hello there, Zelni.");
    EXPECT_EQ(transcribe(context, one_second(true), "", "general").value(), "Hello there, Zelni.");
}

TEST_F(RecogniserTest, SegmentTextIsMadeValidThenCleaned) {
    const fs::path path = home.path() / "model.bin";
    // 0xC3 opens a two-byte UTF-8 sequence, but a dot follows it, so the joined text " um
    // caf\xC3..." is not valid. The stray byte becomes U+FFFD first; then the filler and the dots
    // go and the first letter is raised, which leaves "Caf" and the replacement character.
    generated_models::write_tokens(path, {" um", " caf", "\xC3", "..."});
    const auto context = whisper::context::load_whisper_context(path.string()).value();
    EXPECT_EQ(transcribe(context, one_second(false), "", "general").value(), "Caf\uFFFD");
}

TEST_F(RecogniserTest, NothingButFillersIsAnEmptyTranscriptNotAnError) {
    const auto context = load_scripted(" um uh...");
    ASSERT_TRUE(context);
    // value() throws on an error, so this line also proves that the call succeeded.
    EXPECT_EQ(transcribe(context, one_second(false), "", "general").value(), "");
}

TEST_F(RecogniserTest, EmptyInputAndBadPromptsFailWithoutRunning) {
    const auto context = load_scripted(" Hello.");
    ASSERT_TRUE(context);
    const auto empty = transcribe(context, {}, "", "general");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "Whisper error: full inference: Input sample buffer was empty.");

    // The explicit length 3 keeps the zero byte; built from the literal alone the string would end
    // after "a". The library takes the prompt as a C string and would lose the rest, so the call
    // has to fail instead.
    const auto nul = transcribe(context, one_second(false), std::string("a\0b", 3), "general");
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().kind, errors::ErrorKind::Whisper);

    EXPECT_EQ(transcribe(nullptr, one_second(false), "", "general").error().display(),
              "Model not loaded - call load_model first");
}

TEST_F(RecogniserTest, DecodingStatesAreMadeAheadHandedOutOnceAndFreed) {
    const auto first_model = load_scripted(" First model.", "first.bin");
    const auto second_model = load_scripted(" Second model.", "second.bin");
    ASSERT_TRUE(first_model && second_model);
    // Counts the states of the whole process, so the exact numbers below hold only while no other
    // test has left one alive.
    const auto live = [] { return whisper::live_decoding_states(); };
    const auto heard = [](whisper::DecodingState& state) {
        return transcribe(state, one_second(true), "", "general").value();
    };
    {
        // The inner block ends the owner's life before the last check of the count.
        whisper::DecodingStates states;
        ASSERT_TRUE(states.prepare(first_model));
        ASSERT_TRUE(states.prepare(first_model)); // one is ready: no second
        EXPECT_EQ(live(), 1);
        auto prepared = states.take(first_model).value();
        EXPECT_EQ(live(), 1) << "the take handed out the prepared state";
        auto fresh = states.take(first_model).value();
        EXPECT_EQ(live(), 2) << "nothing was prepared: a new state, never the same one again";
        EXPECT_NE(prepared.raw(), fresh.raw());
        EXPECT_EQ(heard(prepared), "First model.");
        EXPECT_EQ(heard(fresh), "First model.");
        // A release only hands the state over to be freed later, so the count is not checked right
        // after it.
        states.release(std::move(prepared));
        states.release(std::move(fresh));

        // The model changes while a state waits for it: the state goes with its model.
        ASSERT_TRUE(states.prepare(first_model));
        // The waiting state was made for the first model and cannot decode for the second, so take
        // has to make a new one.
        auto switched = states.take(second_model).value();
        EXPECT_EQ(switched.context(), second_model);
        EXPECT_EQ(heard(switched), "Second model.");
        states.release(std::move(switched));
        ASSERT_TRUE(states.prepare(first_model));
        ASSERT_TRUE(states.prepare(second_model)); // replaces the first model's state
        auto replaced = states.take(second_model).value();
        EXPECT_EQ(replaced.context(), second_model);
        EXPECT_EQ(heard(replaced), "Second model.");
        states.release(std::move(replaced));

        EXPECT_EQ(states.take(nullptr).error().display(), "Model not loaded - call load_model first");
        states.discard_prepared();
        // Used states are freed on the freeing thread while the owner lives on (which can take many seconds
        // under ThreadSanitizer on a loaded machine).
        EXPECT_TRUE(test_support::wait_until([&] { return live() == 0; }, std::chrono::seconds(60))) << live();
        ASSERT_TRUE(states.prepare(second_model));
        // Leaves one used state in the freeing queue, and the next line leaves one prepared, so
        // that the owner's end meets both kinds.
        states.release(states.take(second_model).value());
        ASSERT_TRUE(states.prepare(first_model));
    }
    // There is no waiting here: the destructor must have finished the freeing when it returns.
    EXPECT_EQ(live(), 0) << "the owner's end frees what was prepared and what was queued";
}

TEST_F(RecogniserTest, FilesThatAreNoModelAreRefused) {
    std::string random_bytes(1 << 16, '\0');
    // A fixed seed gives the same 65,536 bytes on every run, so a failure can be repeated.
    std::uint32_t x = 7;
    for (char& c : random_bytes) {
        x = x * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a generator repeat after a few steps.
        // The first x is 3429651764, which gives the byte 204.
        c = static_cast<char>(x >> 24);
    }
    test_support::write_file(home.path() / "random.bin", random_bytes);
    // A real model cut short: a valid header, then the file ends.
    generated_models::write_scripted(home.path() / "whole.bin", " Hi.");
    // The cut works only while the whole model is longer than 300,000 bytes; substr would return a
    // shorter file complete, and it would load.
    test_support::write_file(home.path() / "cut.bin",
                             test_support::read_file(home.path() / "whole.bin").substr(0, 300'000));
    test_support::write_file(home.path() / "empty.bin", "");

    for (const char* name : {"random.bin", "cut.bin", "empty.bin"}) {
        const auto context = whisper::context::load_whisper_context((home.path() / name).string());
        ASSERT_FALSE(context) << name;
        EXPECT_EQ(context.error().display(), "The model file " + (home.path() / name).string() +
                                                 " is damaged or incomplete. Delete it on the Models tab of the "
                                                 "settings and download it again.")
            << name;
    }
    // A file that is not there is no damaged model: the open says so.
    const auto missing = whisper::context::load_whisper_context((home.path() / "missing.bin").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "IO error: No such file or directory");
}

TEST(DecodingParamsTest, EveryModeDecodesGreedilyAndOnlyEmailSplitsSegments) {
    const std::string prompt = "a prompt";
    for (const char* mode : {"general", "email", "chat", "slack", "coding", "Email", "", "unknown"}) {
        const whisper_full_params p = whisper::transcribe::decoding_params(prompt, mode);
        // The mode is compared with its case, so "Email" counts as any other mode and keeps a
        // single segment.
        EXPECT_EQ(p.single_segment, std::string(mode) != "email") << mode;
        EXPECT_EQ(p.strategy, WHISPER_SAMPLING_GREEDY);
        EXPECT_EQ(p.greedy.best_of, 1);
        EXPECT_STREQ(p.language, "en");
        EXPECT_EQ(p.temperature, 0.0f);
        // A zero step switches off the library's retries at higher temperatures, so a poor decode
        // is not repeated.
        EXPECT_EQ(p.temperature_inc, 0.0f);
        EXPECT_TRUE(p.suppress_blank);
        EXPECT_TRUE(p.suppress_nst);
        EXPECT_TRUE(p.no_timestamps);
        // Compares addresses, not text: the parameters borrow the caller's buffer, so the prompt
        // string must outlive them and stay unchanged.
        EXPECT_EQ(p.initial_prompt, prompt.c_str());
        EXPECT_GE(p.n_threads, 1);
        EXPECT_LE(p.n_threads, 4);
    }
    // Everything else keeps the library's defaults.
    const whisper_full_params defaults = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    const whisper_full_params p = whisper::transcribe::decoding_params("", "general");
    // An empty prompt becomes a null pointer, not a pointer to an empty string.
    EXPECT_EQ(p.initial_prompt, nullptr);
    EXPECT_EQ(p.no_context, defaults.no_context);
    EXPECT_EQ(p.entropy_thold, defaults.entropy_thold);
    EXPECT_EQ(p.logprob_thold, defaults.logprob_thold);
    EXPECT_EQ(p.no_speech_thold, defaults.no_speech_thold);
    EXPECT_EQ(p.max_tokens, defaults.max_tokens);
    EXPECT_EQ(p.translate, defaults.translate);
    EXPECT_EQ(p.print_realtime, defaults.print_realtime);

    const whisper_context_params c = whisper::context::context_params();
    EXPECT_TRUE(c.use_gpu);
    EXPECT_FALSE(c.flash_attn);
    EXPECT_EQ(c.gpu_device, 0);
    EXPECT_FALSE(c.dtw_token_timestamps);
    EXPECT_EQ(c.dtw_n_top, whisper_context_default_params().dtw_n_top);
}

TEST(LibraryLogTest, SilencedLibraryWritesNothingToStandardError) {
    test_support::TempHome home;
    const fs::path path = home.path() / "model.bin";
    generated_models::write_scripted(path, " Quiet.");
    {
        // The library's own default logger: the capture sees its lines.
        whisper_log_set(nullptr, nullptr);
        test_support::StderrCapture capture;
        ASSERT_TRUE(whisper::context::load_whisper_context(path.string()));
        EXPECT_NE(capture.finish().find("whisper"), std::string::npos);
    }
    whisper::context::silence_library_logs();
    // The first capture ended with its block, so only one holds standard error at a time.
    test_support::StderrCapture capture;
    const auto context = whisper::context::load_whisper_context(path.string()).value();
    EXPECT_EQ(transcribe(context, one_second(true), "prompt", "general").value(), "Quiet.");
    // A failing load is tried as well, since errors are where a library is most likely to print.
    EXPECT_FALSE(whisper::context::load_whisper_context((home.path() / "missing.bin").string()));
    EXPECT_EQ(capture.finish(), "");
}

} // namespace
