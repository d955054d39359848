#pragma once
// Forwards the word count to text_unicode for code that still includes this header.

#include <cstddef>
#include <string_view>

#include "text_unicode.hpp"

namespace unicode_text {

inline std::size_t word_count(std::string_view text) {
    return text_unicode::word_count(text);
}

} // namespace unicode_text
