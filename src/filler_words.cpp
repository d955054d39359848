/*
 * Strips spoken filler sounds from a transcript in one pass over its words, then tidies the commas
 * and spacing that are left.
 */
#include "filler_words.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "text_unicode.hpp"

namespace filler_words {
namespace {

namespace tu = text_unicode;

constexpr std::array<std::string_view, 6> FILLER_WORDS{"uh", "um", "ah", "hmm", "uhh", "umm"};

bool not_alphanumeric(char32_t c) {
    return !tu::is_alphanumeric(c);
}

bool is_filler(std::string_view word) {
    // Only the punctuation around a word is ignored: "Um," becomes "um" and matches, while
    // "uh-huh" keeps its hyphen and does not.
    const std::string core = tu::to_lower(tu::trim_end_if(tu::trim_start_if(word, not_alphanumeric), not_alphanumeric));
    return std::find(FILLER_WORDS.begin(), FILLER_WORDS.end(), core) != FILLER_WORDS.end();
}

// Replaces every ", ," with "," and repeats until none is left.
void fold_empty_commas(std::string& text) {
    // A pass does not look again at the commas it has just written, so one is not enough: ", , ,"
    // becomes ", ," in the first pass and "," in the second.
    while (text.find(", ,") != std::string::npos) {
        std::string folded;
        std::size_t from = 0;
        for (std::size_t hit = text.find(", ,"); hit != std::string::npos; hit = text.find(", ,", from)) {
            folded.append(text, from, hit - from);
            folded += ',';
            from = hit + 3;
        }
        folded.append(text, from);
        text = std::move(folded);
    }
}

} // namespace

std::string remove_filler_words(std::string_view text) {
    std::vector<std::string_view> kept;
    for (std::string_view word : tu::split_whitespace(text)) {
        if (tu::any_char(word, tu::is_alphanumeric) && !is_filler(word)) {
            kept.push_back(word);
        }
    }
    std::string joined = tu::join(kept, " ");
    fold_empty_commas(joined);
    return tu::capitalize_first(tu::collapse_whitespace(joined));
}

} // namespace filler_words
