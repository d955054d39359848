/*
 * Cleans a recogniser's segments and judges whether a text is noise. clean_segment removes
 * dot-only words and ellipses before it hands the rest to the filler-word removal. The two filters
 * leave the text alone and only answer yes or no, one by comparing it with stock phrases, the
 * other by comparing its word count with the recording's length. No state is kept between calls.
 */
#include "hallucination.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "filler_words.hpp"
#include "text_unicode.hpp"

namespace hallucination {
namespace {

namespace tu = text_unicode;

// Entries must be in the form is_hallucination compares with: lower case, single blanks and none
// of the characters it strips. An entry "Thanks!" would never match.
constexpr std::array<std::string_view, 14> HALLUCINATION_PHRASES{
    "you",       "bye",       "the",        "hmm",         "okay",          "thanks",        "[music]",
    "thank you", "(silence)", "[ silans ]", "[ silence ]", "[blank_audio]", "(blank audio)", "thanks for watching",
};

constexpr std::uint64_t min_word_limit = 40;
constexpr double words_per_second = 8.0;

// A word of dots only is dropped; two or more trailing dots go; a single final dot stays.
std::optional<std::string_view> without_ellipsis(std::string_view word) {
    const std::size_t last = word.find_last_not_of('.');
    if (last == std::string_view::npos) {
        return std::nullopt;
    }
    // For "wait..." last is 3 and trailing is 3, so "wait" is left; "end." has one trailing dot
    // and stays whole.
    const std::size_t trailing = word.size() - 1 - last;
    return trailing >= 2 ? word.substr(0, last + 1) : word;
}

} // namespace

std::optional<std::string> clean_segment(std::string_view segment) {
    std::vector<std::string_view> words;
    for (std::string_view word : tu::split_whitespace(tu::trim(segment))) {
        if (auto kept = without_ellipsis(word)) {
            words.push_back(*kept);
        }
    }
    std::string cleaned = filler_words::remove_filler_words(tu::join(words, " "));
    if (cleaned.empty()) {
        return std::nullopt;
    }
    return cleaned;
}

bool is_hallucination(std::string_view text) {
    std::string lowered = tu::to_lower(tu::trim(text));
    std::erase_if(lowered, [](char c) { return std::string_view("!\"',.?").find(c) != std::string_view::npos; });
    const std::string normalized = tu::collapse_whitespace(lowered);
    // Counts bytes, not characters, and covers empty text too: "OK." becomes "ok", two bytes, and
    // is rejected.
    if (normalized.size() < 3) {
        return true;
    }
    return std::find(HALLUCINATION_PHRASES.begin(), HALLUCINATION_PHRASES.end(), normalized) !=
           HALLUCINATION_PHRASES.end();
}

bool is_implausibly_long(std::string_view text, double seconds) {
    const std::size_t words = tu::split_whitespace(text).size();
    if (words == 0) {
        return false;
    }
    // A NaN or negative length counts as zero, which leaves the floor of 40 words to decide.
    double allowed = std::isnan(seconds) || seconds < 0.0 ? 0.0 : std::ceil(seconds * words_per_second);
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    // The cast is defined only for values the integer type can hold, so a huge or infinite length
    // keeps the maximum as its limit.
    if (allowed < static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
        limit = static_cast<std::uint64_t>(allowed);
    }
    // The floor decides up to five seconds (5 * 8 = 40); at 10 seconds the limit is 80, and an
    // 81st word makes the text implausible.
    limit = std::max(limit, min_word_limit);
    return static_cast<std::uint64_t>(words) > limit;
}

} // namespace hallucination
