/*
 * Decodes UTF-8 one code point at a time with ICU and builds classification, trimming, word
 * splitting and case mapping on that. Forward scans step through next_char and backward ones
 * through last_char_start; both pass at least one byte even on malformed input, which is what ends
 * the loops. Case mapping hands the whole text to an ICU case map held per thread, while the
 * ascii_ functions compare plain bytes. Trimming and splitting return views into the caller's
 * text, which must outlive them.
 */
#include "text_unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace text_unicode {
namespace {

// Also returned for a genuine U+FFFD in the text, so the value alone does not prove malformed or
// empty input.
constexpr char32_t replacement = 0xFFFD;

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root locale: the same mappings for every user, with the final-sigma rule.
UCaseMap* case_map() {
    // Opened on a thread's first use and closed when the thread ends, so no lock is needed. A
    // failed open stays null for that thread, since the initialiser runs once; map_case checks for
    // it.
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
    }();
    return map.get();
}

using CaseFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Maps into a guessed buffer and, if that is too small, once more into one of the length ICU
// reported. When ICU fails, the text comes back unchanged.
std::string map_case(std::string_view s, CaseFunction function) {
    if (s.empty()) {
        return {};
    }
    UCaseMap* map = case_map();
    if (map == nullptr) {
        return std::string(s);
    }
    // Mappings can grow the text: ten U+0390 take 20 bytes and get a buffer of 34, but upper-case
    // to 60, which takes the second pass.
    std::string out(s.size() + s.size() / 2 + 4, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length =
        function(map, out.data(), static_cast<int32_t>(out.size()), s.data(), static_cast<int32_t>(s.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(length), '\0');
        // ICU functions return at once when the status passed in already holds an error, so it
        // must be cleared before the retry.
        status = U_ZERO_ERROR;
        length = function(map, out.data(), static_cast<int32_t>(out.size()), s.data(), static_cast<int32_t>(s.size()),
                          &status);
    }
    // An exactly filled buffer leaves no room for a terminator, which ICU reports as a warning;
    // U_FAILURE lets that through.
    if (U_FAILURE(status)) {
        return std::string(s);
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
}

} // namespace

bool is_whitespace(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_alphabetic(char32_t c) {
    return u_isUAlphabetic(static_cast<UChar32>(c));
}

bool is_alphanumeric(char32_t c) {
    if (is_alphabetic(c)) {
        return true;
    }
    // Adds numerals that are not Alphabetic, such as "7" or U+00BD (one half).
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

char ascii_lower(char c) {
    // Bytes from 0x80 up pass through, so multi-byte sequences stay intact.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Needs `i` below s.size(), because U8_NEXT reads the first byte unchecked. The bytes C3 A9 move
// `i` by 2 and give U+00E9; a lone A9 moves it by 1 and gives U+FFFD.
char32_t next_char(std::string_view s, std::size_t& i) {
    // A window of at most four bytes keeps ICU's 32-bit offsets in range for any length of text.
    const auto* window = reinterpret_cast<const uint8_t*>(s.data() + i);
    const int32_t length = static_cast<int32_t>(std::min<std::size_t>(4, s.size() - i));
    int32_t offset = 0;
    UChar32 c = 0;
    U8_NEXT(window, offset, length, c);
    i += static_cast<std::size_t>(offset);
    return c < 0 ? replacement : static_cast<char32_t>(c);
}

char32_t first_char(std::string_view s, std::size_t* length) {
    std::size_t i = 0;
    const char32_t c = s.empty() ? replacement : next_char(s, i);
    if (length != nullptr) {
        *length = i;
    }
    return c;
}

namespace {
// The start of the last character of a non-empty text.
std::size_t last_char_start(std::string_view s) {
    // The window may begin inside an earlier character, which is harmless as U8_PREV walks back
    // from the end. For "abcd" plus a two-byte letter, offset goes from 4 to 2 and the result is 6
    // - 4 + 2 = 4.
    const std::size_t width = std::min<std::size_t>(4, s.size());
    const auto* window = reinterpret_cast<const uint8_t*>(s.data() + s.size() - width);
    int32_t offset = static_cast<int32_t>(width);
    UChar32 c = 0;
    U8_PREV(window, 0, offset, c);
    (void)c;
    return s.size() - width + static_cast<std::size_t>(offset);
}
} // namespace

char32_t last_char(std::string_view s) {
    if (s.empty()) {
        return replacement;
    }
    std::size_t start = last_char_start(s);
    return next_char(s, start);
}

bool any_char(std::string_view s, bool (*pred)(char32_t)) {
    for (std::size_t i = 0; i < s.size();) {
        if (pred(next_char(s, i))) {
            return true;
        }
    }
    return false;
}

// True for the empty text, where any_char is false.
bool all_chars(std::string_view s, bool (*pred)(char32_t)) {
    for (std::size_t i = 0; i < s.size();) {
        if (!pred(next_char(s, i))) {
            return false;
        }
    }
    return true;
}

std::string_view trim_start_if(std::string_view s, bool (*pred)(char32_t)) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Decodes on a copy of the position, so the first character refused stays in the result.
        std::size_t next = i;
        if (!pred(next_char(s, next))) {
            break;
        }
        i = next;
    }
    return s.substr(i);
}

std::string_view trim_end_if(std::string_view s, bool (*pred)(char32_t)) {
    while (!s.empty()) {
        std::size_t start = last_char_start(s);
        std::size_t at = start;
        if (!pred(next_char(s, at))) {
            break;
        }
        s = s.substr(0, start);
    }
    return s;
}

std::string_view trim(std::string_view s) {
    return trim_end_if(trim_start_if(s, is_whitespace), is_whitespace);
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> words;
    // npos means that no word is open. In "ab  c" the word at 0 closes at 2, and the one opened at
    // 4 is closed after the loop.
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        const bool space = is_whitespace(next_char(s, i));
        if (space && start != std::string_view::npos) {
            words.push_back(s.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) {
        words.push_back(s.substr(start));
    }
    return words;
}

// Counts each step from white space, or from the start, into a word.
std::size_t word_count(std::string_view s) {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < s.size();) {
        const bool space = is_whitespace(next_char(s, i));
        if (!space && !in_word) {
            ++words;
        }
        in_word = !space;
    }
    return words;
}

namespace {
template <typename Words> std::string join_words(const Words& words, std::string_view separator) {
    std::string out;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (k > 0) {
            out += separator;
        }
        out += words[k];
    }
    return out;
}
} // namespace

std::string join(const std::vector<std::string_view>& words, std::string_view separator) {
    return join_words(words, separator);
}

std::string join(const std::vector<std::string>& words, std::string_view separator) {
    return join_words(words, separator);
}

std::string collapse_whitespace(std::string_view s) {
    return join(split_whitespace(s), " ");
}

std::string to_lower(std::string_view s) {
    return map_case(s, ucasemap_utf8ToLower);
}

std::string to_upper(std::string_view s) {
    return map_case(s, ucasemap_utf8ToUpper);
}

std::string capitalize_first(std::string_view s) {
    if (s.empty()) {
        return {};
    }
    std::size_t length = 0;
    first_char(s, &length);
    // Only the first code point is mapped, and it may become several: a sharp s followed by "a"
    // gives "SSa".
    return to_upper(s.substr(0, length)) + std::string(s.substr(length));
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    // Folding ASCII case never changes a byte count, so different sizes cannot match.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (ascii_lower(a[k]) != ascii_lower(b[k])) {
            return false;
        }
    }
    return true;
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_iequal(s.substr(0, prefix.size()), prefix);
}

bool ascii_iends_with(std::string_view s, std::string_view suffix) {
    // The size test must come first: the unsigned subtraction would wrap and substr would throw.
    return s.size() >= suffix.size() && ascii_iequal(s.substr(s.size() - suffix.size()), suffix);
}

// Tries each byte position in turn. In "Say HI hi", "hi" is found at 4 from 0 and at 7 from 5; an
// empty phrase matches at `from` itself while that is within the text.
std::size_t ascii_ifind(std::string_view s, std::string_view phrase, std::size_t from) {
    if (phrase.size() > s.size()) {
        return std::string_view::npos;
    }
    for (std::size_t at = from; at + phrase.size() <= s.size(); ++at) {
        if (ascii_iequal(s.substr(at, phrase.size()), phrase)) {
            return at;
        }
    }
    return std::string_view::npos;
}

} // namespace text_unicode
