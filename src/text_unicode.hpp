#pragma once
// Unicode-aware pieces shared by the transcript clean-up, the e-mail layout, the personal dictionary and the usage
// counters: white space, letters and digits, full case mappings. Text is UTF-8; a byte that starts no valid sequence
// counts as U+FFFD and is kept as it is.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace text_unicode {

bool is_whitespace(char32_t c);   // the White_Space property
bool is_alphabetic(char32_t c);   // the Alphabetic property
bool is_alphanumeric(char32_t c); // Alphabetic, or a numeric category (Nd, Nl, No)

// True when `c` is a byte "A"-"Z", "a"-"z" or "0"-"9".
bool is_ascii_alnum(char c);
char ascii_lower(char c);

// The code point starting at byte `i`, which moves past it.
char32_t next_char(std::string_view s, std::size_t& i);
// The first code point and its length in bytes; U+FFFD and 0 for the empty text.
char32_t first_char(std::string_view s, std::size_t* length = nullptr);
// The last code point; U+FFFD for the empty text.
char32_t last_char(std::string_view s);

bool any_char(std::string_view s, bool (*pred)(char32_t));
bool all_chars(std::string_view s, bool (*pred)(char32_t));

// Leading or trailing characters removed while `pred` holds.
std::string_view trim_start_if(std::string_view s, bool (*pred)(char32_t));
std::string_view trim_end_if(std::string_view s, bool (*pred)(char32_t));
std::string_view trim(std::string_view s); // white space at both ends

// The maximal runs of non-white-space characters; no empty words.
std::vector<std::string_view> split_whitespace(std::string_view s);
std::string join(const std::vector<std::string_view>& words, std::string_view separator);
std::string join(const std::vector<std::string>& words, std::string_view separator);
// The number of words split_whitespace finds, counted without building them.
std::size_t word_count(std::string_view s);
// split_whitespace, then join with one blank.
std::string collapse_whitespace(std::string_view s);

// Full, locale-independent case mappings (the German sharp s upper-cases to "SS").
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// The first character upper-cased, the rest unchanged.
std::string capitalize_first(std::string_view s);

// ASCII letters compared without case, every other byte exactly; phrases are ASCII, so positions found this way
// are positions in the original text.
bool ascii_iequal(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view s, std::string_view prefix);
bool ascii_iends_with(std::string_view s, std::string_view suffix);
// The first position at or after `from` where `phrase` occurs ignoring ASCII case, or npos.
std::size_t ascii_ifind(std::string_view s, std::string_view phrase, std::size_t from = 0);

} // namespace text_unicode
