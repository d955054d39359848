/*
 * Checks how a `DictationVocab` cleans its term list and how it is read from and written to JSON.
 * Normalising trims, drops empty terms and case duplicates, and sorts; the reader tests compare
 * exact error messages.
 */
#include <gtest/gtest.h>

#include "json_io.hpp"
#include "vocabulary.hpp"

namespace {
using Terms = std::vector<std::string>;

TEST(DictationVocabTest, Normalisation) {
    // Each line feed becomes one space without merging, so "a\n\nb" keeps two. Sorting compares
    // lower-case bytes, not a language's alphabet: "ab" precedes "Apple" because b is below p, and
    // "éclair" follows "Zeta" because its first UTF-8 byte is above any ASCII letter.
    const struct {
        const char* name;
        Terms in;
        Terms out;
    } cases[] = {
        {"trim and case duplicates", {"  Foo ", "foo", "FOO\n", ""}, {"Foo"}},
        {"line feed inside becomes a space", {"New\nYork", "a\n\nb"}, {"a  b", "New York"}},
        {"other controls and runs of spaces stay", {"a\tb\r c", "x  y"}, {"a\tb\r c", "x  y"}},
        {"Unicode white space trimmed", {"\u00a0Zürich\u3000", "\u2028"}, {"Zürich"}},
        {"non-ASCII case duplicates", {"ärger", "Ärger", "ÄRGER"}, {"ärger"}},
        {"first occurrence wins", {"Ärger", "ärger"}, {"Ärger"}},
        {"order by lower-case bytes, prefix first",
         {"banana", "éclair", "Apple", "ab", "Zeta", "a", "apricot"},
         {"a", "ab", "Apple", "apricot", "banana", "Zeta", "éclair"}},
        {"NUL is an ordinary character", {std::string("x\0y", 3)}, {std::string("x\0y", 3)}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DictationVocab{c.in}.normalize().terms, c.out) << c.name;
    }
}

TEST(DictationVocabTest, NormalisationKeepsMoreThanTheLimit) {
    Terms many;
    for (int i = 0; i < 35; ++i) {
        // Numbers from 100 to 134 keep the terms distinct, so a smaller result could only come
        // from cutting the list.
        many.push_back("term " + std::to_string(100 + i));
    }
    EXPECT_EQ(DictationVocab{many}.normalize().terms.size(), 35u);
}

TEST(DictationVocabTest, ReaderRules) {
    const struct {
        const char* json;
        const char* error; // empty: reads
    } cases[] = {
        {R"({"terms":["a","b"]})", ""},
        {R"({"terms":[],"other":{"x":1}})", ""},
        {R"({})", "missing field `terms`"},
        {R"({"terms":"a"})", "invalid type: string \"a\", expected a sequence"},
        {R"({"terms":["a",1]})", "invalid type: integer `1`, expected a string"},
        {R"({"terms":[null]})", "invalid type: null, expected a string"},
        {R"(["a"])", "invalid type: sequence, expected struct DictationVocab"},
    };
    for (const auto& c : cases) {
        const auto read = json_io::parse(c.json).and_then(vocabulary::from_json);
        if (*c.error == '\0') {
            EXPECT_TRUE(read.has_value()) << c.json;
        } else {
            // Stops the test before the next line would read an error from a successful result.
            ASSERT_FALSE(read.has_value()) << c.json;
            EXPECT_EQ(read.error().text(), c.error) << c.json;
        }
    }
    // A repeated key is refused by the parser itself, before `vocabulary::from_json` is reached.
    EXPECT_FALSE(json_io::parse(R"({"terms":["a"],"terms":["b"]})").has_value());
    EXPECT_EQ(json_io::dump_compact(vocabulary::to_json({{"x", "y"}})), R"({"terms":["x","y"]})");
}

} // namespace
