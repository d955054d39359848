/*
 * Checks what a fresh `AppState` holds and how a `TranscriptionEntry` travels through JSON. The
 * entry tests go both ways: `state::to_json` must give an exact text, and `state::entry_from_json`
 * must restore an equal entry or refuse bad input with an exact message.
 */
#include <gtest/gtest.h>

#include "json_io.hpp"
#include "state.hpp"

namespace {

TEST(AppStateTest, StartsIdleWithRoomForThirtySeconds) {
    const auto app = AppState::create();
    EXPECT_FALSE(app->speech_context->get().has_value());
    EXPECT_NE(app->model_load, nullptr);
    app->samples->with([](const std::vector<std::int16_t>& s) {
        EXPECT_TRUE(s.empty());
        // 30 seconds at 16,000 samples per second are 480,000 samples; the vector is empty but has
        // already reserved them.
        EXPECT_GE(s.capacity(), 480'000u);
    });
    EXPECT_FALSE(app->is_recording->load());
    EXPECT_FALSE(app->is_processing->load());
    EXPECT_FALSE(app->stream_alive->get());
    EXPECT_FALSE(app->stream_device.get().has_value());
    EXPECT_TRUE(app->history.get().empty());
}

TEST(TranscriptionEntryTest, WritesKeysInOrderAndReadsBack) {
    const TranscriptionEntry entry{"hello \"world\"", 1'700'000'000'123, "base.en"};
    const auto json = state::to_json(entry);
    EXPECT_EQ(json_io::dump_compact(json),
              R"({"text":"hello \"world\"","timestamp_ms":1700000000123,"model_id":"base.en"})");
    // Compares whole entries, so the escaped quotes and the 64-bit timestamp must both survive.
    EXPECT_EQ(state::entry_from_json(json).value(), entry);
}

TEST(TranscriptionEntryTest, ReaderRules) {
    const struct {
        const char* json;
        const char* error; // empty: accepted
    } cases[] = {
        {R"({"text":"a","timestamp_ms":1,"model_id":"m","extra":[1]})", ""},
        {R"({"text":"a","timestamp_ms":1})", "missing field `model_id`"},
        {R"({"timestamp_ms":1,"model_id":"m"})", "missing field `text`"},
        {R"({"text":"a","timestamp_ms":-1,"model_id":"m"})", "invalid value: integer `-1`, expected u64"},
        {R"({"text":"a","timestamp_ms":1.5,"model_id":"m"})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"text":7,"timestamp_ms":1,"model_id":"m"})", "invalid type: integer `7`, expected a string"},
        {R"(["a",1,"m"])", "invalid type: sequence, expected struct TranscriptionEntry"},
    };
    // Unknown keys are accepted, but a number must fit its field: -1 is a wrong value, 1.5 a wrong
    // type.
    for (const auto& c : cases) {
        const auto parsed = json_io::parse(c.json).and_then(state::entry_from_json);
        if (*c.error == '\0') {
            EXPECT_TRUE(parsed.has_value()) << c.json;
        } else {
            // Must stop the test here, because the next line reads an error that exists only on
            // failure.
            ASSERT_FALSE(parsed.has_value()) << c.json;
            EXPECT_EQ(parsed.error().text(), c.error) << c.json;
        }
    }
}

} // namespace
