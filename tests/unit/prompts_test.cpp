/*
 * Pins down how the initial prompt is put together: a stored mode name is mapped to a known mode,
 * that mode supplies a fixed sample text, and the user's terms are appended to it as one sentence.
 * The tests compare exact strings and byte counts, so a change in wording, spacing or punctuation
 * shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prompts.hpp"

namespace {

// The match is exact: no trimming and no case folding, so " email" and "EMAIL" fall back to
// "general" like an unknown name. Older or alternative names such as "chat" and "coding" map to
// their mode.
TEST(PromptsTest, ModeNamesMapExactly) {
    const struct {
        const char* stored;
        const char* mode;
    } cases[] = {
        {"general", "general"}, {"dictation", "dictation"}, {"writing", "dictation"}, {"email", "email"},
        {"slack", "slack"},     {"chat", "slack"},          {"code", "code"},         {"coding", "code"},
        {"legal", "legal"},     {"finance", "finance"},     {"medical", "medical"},   {"", "general"},
        {"Email", "general"},   {" email", "general"},      {"email ", "general"},    {"EMAIL", "general"},
        {"poetry", "general"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prompts::normalize_mode(c.stored), c.mode) << '"' << c.stored << '"';
    }
}

TEST(PromptsTest, SamplesHaveTheirFixedLengthsAndModeAliasesShareThem) {
    const struct {
        const char* mode;
        // Counted in bytes of the string, not in characters, and without terms, so this is the
        // length of the sample alone.
        std::size_t bytes;
    } cases[] = {
        {"general", 145},   {"finance", 167}, {"legal", 235}, {"medical", 223},
        {"dictation", 188}, {"code", 175},    {"slack", 136}, {"email", 154},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prompts::build_initial_prompt(c.mode, {}).size(), c.bytes) << c.mode;
    }
    EXPECT_EQ(prompts::build_initial_prompt("chat", {}), prompts::build_initial_prompt("slack", {}));
    EXPECT_EQ(prompts::build_initial_prompt("writing", {}), prompts::build_initial_prompt("dictation", {}));
    EXPECT_EQ(prompts::build_initial_prompt("coding", {}), prompts::build_initial_prompt("code", {}));
    EXPECT_EQ(prompts::build_initial_prompt("", {}), prompts::build_initial_prompt("general", {}));
    EXPECT_EQ(prompts::build_initial_prompt("email", {}),
              "Hi Zelni,\n\nThank you for sending that over. I had a chance to review everything and it all looks "
              "good.\n\nLet me know if you need anything else.\n\nBest,\nVesk");
}

// The sentence with the terms is left out entirely when there are none.
TEST(PromptsTest, TermsFollowTheSampleAndOnlyTheFirstThirtyCount) {
    const std::string general(prompts::sample_text("general"));
    EXPECT_EQ(prompts::build_initial_prompt("general", {}), general); // no trailing blank
    EXPECT_EQ(prompts::build_initial_prompt("general", {"Kubernetes", "Zelni"}),
              general + " Important words: Kubernetes, Zelni.");

    std::vector<std::string> terms;
    std::string joined;
    // Builds t1 to t31 but joins only t1 to t30 for the expected text, so t31 is the first term
    // beyond the limit and has to be missing from the prompt.
    for (int k = 1; k <= 31; ++k) {
        terms.push_back("t" + std::to_string(k));
        if (k <= 30) {
            joined += (k > 1 ? ", " : "") + terms.back();
        }
    }
    EXPECT_EQ(prompts::build_initial_prompt("general", terms), general + " Important words: " + joined + ".");
}

TEST(PromptsTest, TermsAreUsedAsGivenExceptForNulCharacters) {
    const std::string general(prompts::sample_text("general"));
    // The explicit length of 5 keeps the NUL inside the string; without it the literal would end
    // at "nu". Blanks, commas, an empty term and a duplicate all pass through unchanged.
    const std::vector<std::string> terms{" spaced ", "a,b", std::string("nu\0ll", 5), "", "dup", "dup"};
    const std::string prompt = prompts::build_initial_prompt("general", terms);
    EXPECT_EQ(prompt, general + " Important words:  spaced , a,b, null, , dup, dup.");
    EXPECT_EQ(prompt.find('\0'), std::string::npos);
}

} // namespace
