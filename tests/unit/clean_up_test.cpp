/*
 * Checks how recognized text is made presentable. Each segment loses its runs of dots, its filler
 * words and its extra blanks, and what remains is capitalized and joined with the others. Separate
 * checks decide whether a text is only a stock phrase, or has more words than a recording of its
 * length could hold.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "filler_words.hpp"
#include "hallucination.hpp"
#include "whisper/transcribe.hpp"

namespace {

// Builds a text of exactly the given number of words: 3 gives "w w w" and 0 gives an empty text.
std::string words(std::size_t count) {
    std::string text;
    for (std::size_t k = 0; k < count; ++k) {
        text += k > 0 ? " w" : "w";
    }
    return text;
}

TEST(CleanSegmentTest, DotsFillersAndCapitals) {
    // No value means that nothing of the segment is left, which differs from an empty text. Runs
    // of dots go at the end of a word, but "wait...?" keeps them because the question mark ends
    // the word.
    const struct {
        const char* segment;
        std::optional<std::string> cleaned;
    } cases[] = {
        {"...", std::nullopt},
        {"  . .. ...  ", std::nullopt},
        {"Um... okay...", "Okay"},
        {"Hello.", "Hello."},
        {"wait.. what", "Wait what"},
        {"so.. ...", "So"},
        {"  hello   world  ", "Hello world"},
        {"um uh", std::nullopt},
        {"", std::nullopt},
        {"wait...?", "Wait...?"},
        {"...?", std::nullopt},                    // no letter or digit: removed with the fillers
        {"\u00a0\u00dfig\u3000test", "SSig test"}, // Unicode blanks split; sharp s upper-cases to SS
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hallucination::clean_segment(c.segment), c.cleaned) << c.segment;
    }
}

// Only whole words count as fillers: "umbrella" begins with one and stays, and "ahh" is not the
// same as "ah". Case and surrounding marks do not protect a filler, as "UH" and "(hmm)" show.
TEST(FillerWordsTest, FillersAndLoneMarksGo) {
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"so, um, I think", "So, I think"},
        {"well uh uh yes", "Well yes"},
        {"yes , no", "Yes no"},
        {"a, ,b", "A,b"},
        {"um uh hmm", ""},
        {"Um, UH (hmm) ah! umm... uhh", ""},
        {"umbrella ahh", "Umbrella ahh"},
        {"- it works", "It works"},
        {"x , , , y", "X y"}, // the lone commas are words without a letter: dropped
        {"a, ,b, ,c", "A,b,c"},
        {"\u00e9t\u00e9 42", "\u00c9t\u00e9 42"},
        {"\u00bd ok", "\u00bd ok"}, // a numeric character that is no letter still counts
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filler_words::remove_filler_words(c.text), c.result) << c.text;
    }
}

// Case, outer quotes and closing punctuation are ignored in the comparison. One or two letters are
// rejected as too short, while "yes" with three is kept.
TEST(HallucinationTest, StockPhrasesAndShortTexts) {
    const struct {
        const char* text;
        bool hallucination;
    } cases[] = {
        {"Thank you.", true},
        {"THANKS FOR WATCHING!", true},
        {"Thank you very much.", false},
        {"[BLANK_AUDIO]", true},
        {"[ Silence ]", true},
        {"(blank  audio)", true},
        {"I", true},
        {"ok", true},
        {"no", true},
        {"", true},
        {"   ", true},
        {"\"Okay?\"", true},
        {"you know", false},
        {"yes", false},
        {"The end.", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hallucination::is_hallucination(c.text), c.hallucination) << c.text;
    }
}

TEST(HallucinationTest, EachStockPhraseIsRejectedAndANearMissIsKept) {
    // Written out here rather than taken from the module, so a phrase dropped from its list fails.
    for (const char* phrase : {"you", "bye", "the", "hmm", "okay", "thanks", "[music]", "thank you", "(silence)",
                               "[ silans ]", "[ silence ]", "[blank_audio]", "(blank audio)", "thanks for watching"}) {
        EXPECT_TRUE(hallucination::is_hallucination(phrase)) << phrase;
    }
    // The whole text has to match, so a phrase with a word added, a bracket missing or other
    // spacing inside the brackets is kept.
    for (const char* near_miss :
         {"youth", "bye now", "them", "hmmm", "okay then", "thanks a lot", "[music", "music", "thank you all",
          "silence", "[silans]", "[silence]", "[blank audio]", "(blank_audio)", "thanks for watching this"}) {
        EXPECT_FALSE(hallucination::is_hallucination(near_miss)) << near_miss;
    }
}

TEST(HallucinationTest, WordLimitGrowsWithTheRecording) {
    // The rows fit eight words per second with a floor of 40. At 12.3 seconds that gives 98.4, and
    // 99 words pass while 100 do not. Negative and NaN lengths fall back to the floor, and a huge
    // length must not overflow the limit.
    const struct {
        std::size_t words;
        double seconds;
        bool too_long;
    } cases[] = {
        {40, 1.0, false},   {41, 1.0, true},   {99, 12.3, false},    {100, 12.3, true},
        {0, 0.0, false},    {41, -5.0, true},  {40, -5.0, false},    {41, std::nan(""), true},
        {240, 30.0, false}, {241, 30.0, true}, {1000, 1e300, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hallucination::is_implausibly_long(words(c.words), c.seconds), c.too_long)
            << c.words << " words in " << c.seconds << " s";
    }
}

TEST(JoinSegmentsTest, CleanedSegmentsJoinWithOneBlankAndInvalidBytesAreReplaced) {
    // The middle segment cleans to nothing and must not leave a second blank behind.
    EXPECT_EQ(whisper::transcribe::join_segments({" First sentence.", " ... ", " Second sentence."}),
              "First sentence. Second sentence.");
    EXPECT_EQ(whisper::transcribe::join_segments({" um", "..."}), "");
    EXPECT_EQ(whisper::transcribe::join_segments({}), "");
    // The first segment ends inside a two-byte character and the second holds a byte that UTF-8
    // never uses; each becomes one replacement character.
    EXPECT_EQ(whisper::transcribe::join_segments({" caf\xC3", " \xFFok"}), "Caf\uFFFD \uFFFDok");
}

} // namespace
