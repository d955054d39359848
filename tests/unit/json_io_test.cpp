/*
 * Checks the JSON layer from text to value and back: where a parse fault is reported, which inputs
 * are refused, how values are printed and which numbers count as unsigned 64-bit. The tests share
 * no state, and most are tables or one-line checks on literal texts. The depth test builds its
 * inputs with a small generator, as the interesting ones are far too long to write out.
 */
#include <gtest/gtest.h>

#include "json_io.hpp"

namespace {

TEST(JsonIoTest, ParseFaultsCarryTheirPosition) {
    const struct {
        const char* text;
        std::size_t line;
        std::size_t column;
    } cases[] = {
        {"", 1, 0},
        {"{\n  \"a\": 1,\n  \"b\": x\n}", 3, 8},
        {"{} {}", 1, 4},
    };
    for (const auto& c : cases) {
        const auto parsed = json_io::parse(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error().line, c.line) << c.text;
        EXPECT_EQ(parsed.error().column, c.column) << c.text;
        EXPECT_NE(parsed.error().text().find(" at line "), std::string::npos);
    }
}

TEST(JsonIoTest, DuplicateKeysAreRefusedAtAnyDepthUnlessAllowed) {
    EXPECT_EQ(json_io::parse(R"({"a":1,"a":2})").error().text(), "duplicate field `a`");
    EXPECT_FALSE(json_io::parse(R"({"o":{"x":1,"x":1}})").has_value());
    // The same key in two sibling objects is no duplicate: keys are compared within one object
    // only.
    EXPECT_TRUE(json_io::parse(R"([{"x":1},{"x":1}])").has_value());
    EXPECT_EQ(json_io::parse(R"({"a":1,"a":2})", json_io::Duplicates::Allow).value()["a"], 2);
}

// `depth` arrays or objects inside each other, with a number at the centre.
std::string nested(char open, std::size_t depth) {
    const std::string opener = open == '[' ? "[" : "{\"k\":";
    const char closer = open == '[' ? ']' : '}';
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
        text += opener;
    }
    text += "0";
    // Closes as many levels as were opened: '[' with depth 2 gives [[0]].
    text.append(depth, closer);
    return text;
}

TEST(JsonIoTest, NestingPastTheLimitIsRefusedBeforeAnyValueIsBuilt) {
    // The limit itself is still accepted and one level more is not, for arrays and objects alike.
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {nested('[', json_io::max_depth), true},
        {nested('{', json_io::max_depth), true},
        {nested('[', json_io::max_depth + 1), false},
        {nested('{', json_io::max_depth + 1), false},
        {nested('[', 50'000), false},
        {nested('{', 70'000), false},
        {std::string(100'000, '['), false}, // never closed: refused for its depth before the end is reached
        {"\"" + std::string(100'000, '[') + "\"", true}, // brackets in a string are text
    };
    for (const auto& c : cases) {
        const auto parsed = json_io::parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.text.substr(0, 20) << " (" << c.text.size() << " bytes)";
        if (!c.accepted) {
            EXPECT_EQ(parsed.error().text(), "nested deeper than 128 levels");
        }
    }
}

TEST(JsonIoTest, WhiteSpaceMaySurroundTheValue) {
    EXPECT_TRUE(json_io::parse(" \n{\"a\":[1,2]}\n\t").has_value());
}

TEST(JsonIoTest, PrettyWriterLayout) {
    // Keys come out in the order they were added, b before a, and an empty array stays on one
    // line.
    json_io::Json value = json_io::Json::object();
    value["b"] = json_io::Json{{"x", 0.0}, {"y", 2}};
    value["a"] = json_io::Json::array();
    value["c"] = "\xff"; // invalid UTF-8 is replaced, not thrown on
    EXPECT_EQ(json_io::dump_pretty(value), "{\n  \"b\": {\n    \"x\": 0.0,\n    \"y\": 2\n  },\n  \"a\": [],\n  \"c\": "
                                           "\"\xEF\xBF\xBD\"\n}");
}

TEST(JsonIoTest, U64ReaderRefusesNegativesFractionsAndOverflow) {
    EXPECT_EQ(json_io::read_u64(json_io::parse("18446744073709551615").value()).value(), UINT64_MAX);
    // One above the largest value: the text still parses, and the reader is what refuses it.
    EXPECT_FALSE(json_io::read_u64(json_io::parse("18446744073709551616").value()).has_value());
    EXPECT_FALSE(json_io::read_u64(json_io::parse("-1").value()).has_value());
    EXPECT_FALSE(json_io::read_u64(json_io::parse("1.0").value()).has_value());
    EXPECT_FALSE(json_io::read_u64(json_io::parse("\"1\"").value()).has_value());
}

} // namespace
