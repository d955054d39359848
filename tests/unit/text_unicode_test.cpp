#include <gtest/gtest.h>

#include "text_unicode.hpp"

namespace {

TEST(UnicodeTextTest, TrimRemovesEveryWhiteSpaceCharacterAtTheEnds) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"  Foo  ", "Foo"},
        {"\t\r\n Foo\n", "Foo"},
        {"\u00a0Foo\u3000", "Foo"},                     // no-break space, ideographic space
        {"\u2028Foo\u0085", "Foo"},                     // line separator, next line
        {"a \u00a0 b", "a \u00a0 b"},                   // inside stays
        {"\u200bFoo\u200b", "\u200bFoo\u200b"},         // zero width space is not White_Space
        {std::string("\0x", 2), std::string("\0x", 2)}, // NUL is an ordinary character
        {" \u00a0\t", ""},
        {"", ""},
        {"\xff ", "\xff"}, // malformed bytes are never white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_unicode::trim(c.in), c.out) << c.in;
    }
}

TEST(UnicodeTextTest, LowerUsesTheFullDefaultMapping) {
    EXPECT_EQ(text_unicode::to_lower("ÄRGER Api"), "ärger api");
    EXPECT_EQ(text_unicode::to_lower("ΟΔΟΣ"), "οδος"); // final sigma
    EXPECT_EQ(text_unicode::to_lower("İ"), "i\u0307"); // one character becomes two
    EXPECT_EQ(text_unicode::to_lower(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(UnicodeTextTest, WordsAreRunsOfNonWhiteSpace) {
    const struct {
        const char* text;
        std::size_t words;
    } cases[] = {
        {"", 0},           {" \n\t\u00a0\u3000 ", 0},
        {"one", 1},        {"  one two\nthree\u00a0four\u2003five ", 5},
        {"don't-stop", 1}, {"\u200b", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_unicode::word_count(c.text), c.words) << c.text;
    }
}

} // namespace
