#pragma once
// The Unicode text rules that stored lists and counters share: White_Space and the default lower-case mapping.
// Bytes that are not UTF-8 count as ordinary characters, never as white space.

#include <cstddef>
#include <string>
#include <string_view>

namespace unicode_text {

bool is_white_space(char32_t code_point);

// `text` without White_Space characters at either end.
std::string_view trim(std::string_view text);

// The full default lower-case mapping of the whole string (a character may become several; final sigma applies).
// A comparison key: malformed bytes come out as U+FFFD.
std::string lower(std::string_view text);

// The number of maximal runs of characters that are not White_Space.
std::size_t word_count(std::string_view text);

} // namespace unicode_text
