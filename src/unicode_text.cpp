#include "unicode_text.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace unicode_text {
namespace {

// Decodes the code point at `offset` and moves past it; a malformed sequence yields a negative value.
UChar32 next(std::string_view text, std::size_t& offset) {
    UChar32 c = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto i = static_cast<std::int32_t>(offset);
    U8_NEXT(bytes, i, length, c);
    offset = static_cast<std::size_t>(i);
    return c;
}

bool is_space(UChar32 c) {
    return c >= 0 && u_isUWhiteSpace(c);
}

} // namespace

bool is_white_space(char32_t code_point) {
    return is_space(static_cast<UChar32>(code_point));
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0; // one past the last character that is not white space
    for (std::size_t offset = 0; offset < text.size();) {
        const std::size_t start = offset;
        if (is_space(next(text, offset))) {
            if (begin == start) { // still inside the leading white space
                begin = offset;
            }
        } else {
            end = offset;
        }
    }
    return end <= begin ? std::string_view{} : text.substr(begin, end - begin);
}

std::string lower(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::size_t word_count(std::string_view text) {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t offset = 0; offset < text.size();) {
        const bool space = is_space(next(text, offset));
        if (!space && !in_word) {
            ++words;
        }
        in_word = !space;
    }
    return words;
}

} // namespace unicode_text
