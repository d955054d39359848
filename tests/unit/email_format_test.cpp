#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "email_format.hpp"

namespace {

using email_format::format_email;

struct Case {
    const char* input;
    const char* output;
};

TEST(EmailFormatTest, LaysOutGreetingBodyThanksAndClosing) {
    const Case cases[] = {
        {"hey John, can you send the report? thanks, Mike", "Hey John,\n\nCan you send the report?\n\nThanks,\nMike"},
        {"hi Anna please review the draft thank you so much best regards Lee",
         "Hi Anna,\n\nPlease review the draft.\n\nThank you\n\nBest regards,\nLee"},
        {"please send it today and best, Mike", "Please send it today.\n\nBest,\nMike"},
        {"hi there, how are you", "Hi there,\n\nHow are you."},
        {"dear Anna, the meeting moved to Friday", "Dear Anna,\n\nThe meeting moved to Friday."},
        {"Dear Dr Smith, thanks", "Dear Dr,\n\nSmith,.\n\nThanks,"},
        {"thanks for the update. best, Anna", "Thanks for the update.\n\nBest,\nAnna"},
        {"Please call me back. Thanks.", "Please call me back.\n\nThanks,"},
        {"see you soon. Best, J.R. Smith", "See you soon. Best, J.R. Smith."},
        {"Thank you.", "Thank you,"},
        {" .,;: \n ! ? ", ""},
        {"HELLO MARIA, the invoice is attached. KIND REGARDS, jane DOE",
         "HELLO Maria,\n\nThe invoice is attached.\n\nKind regards,\nJane Doe"},
        {"hi anna\n\n\n\nfirst point\nstill first\n\nsecond point",
         "Hi Anna,\n\nFirst point still first.\n\nSecond point."},
        {"dear team, the build is green. cheers", "Dear team,\n\nThe build is green.\n\nCheers,"},
        {"please send it thank you very much. cheers, Bo", "Please send it.\n\nThank you\n\nCheers,\nBo"},
        {"just text", "Just text."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_email(c.input), c.output) << c.input;
    }
}

TEST(EmailFormatTest, GreetingsEndAWord) {
    const Case cases[] = {
        {"hit the button", "Hit the button."},
        {"hint: the build failed", "Hint: the build failed."},
        {"history repeats", "History repeats."},
        {"heyday is over", "Heyday is over."},
        {"hi, the build failed", "Hi,\n\nThe build failed."},
        {"hello! are we on", "Hello,\n\nAre we on."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_email(c.input), c.output) << c.input;
    }
}

TEST(EmailFormatTest, ANameAfterDearHoldsAtMostFortyBytes) {
    const std::string forty(40, 'x');
    const std::string thirty_nine(39, 'x');
    const struct {
        std::string input;
        std::string output;
    } rows[] = {
        {"dear " + forty + ", the build is green", "Dear " + forty + ",\n\nThe build is green."},
        {"dear " + forty + "x, the build is green", "Dear " + forty + "x, the build is green."},
        // 39 letters and a two-byte letter: 41 bytes.
        {"dear " + thirty_nine + "\u00e9, the build is green", "Dear " + thirty_nine + "\u00e9, the build is green."},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(format_email(r.input), r.output) << r.input;
    }
}

TEST(EmailFormatTest, ThanksKeepsAnyTailThatCarriesContent) {
    const Case cases[] = {
        {"call me thanks. see you", "Call me thanks. see you."},
        {"please review thanks call me. cheers, Bo", "Please review thanks call me.\n\nCheers,\nBo"},
        {"fix it thanks a lot. cheers, Bo", "Fix it.\n\nThanks\n\nCheers,\nBo"},
        {"fix it thank you again! cheers, Bo", "Fix it.\n\nThank you\n\nCheers,\nBo"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_email(c.input), c.output) << c.input;
    }
}

TEST(EmailFormatTest, PhrasesAreMatchedOnTheOriginalBytes) {
    // Lower-casing U+0130 grows it by one byte; positions must still fall on the original text.
    EXPECT_EQ(format_email("\u0130\u0130 see you then. best, Lee"), "\u0130\u0130 see you then.\n\nBest,\nLee");
    // The Kelvin sign lower-cases to "k", but it is not the ASCII letter of "kind regards".
    EXPECT_EQ(format_email("\u212Aind regards, Lee"), "\u212Aind regards, Lee.");
    EXPECT_EQ(email_format::expand_spoken_breaks("\u0130 new line x"), "\u0130 \n x");
}

TEST(EmailFormatTest, SpokenBreaksAreWholeWords) {
    const Case cases[] = {
        {"first new paragraph second", "first \n\n second"}, {"renew lines", "renew lines"},
        {"newline and new lines", "newline and new lines"},  {"a new linen", "a new linen"},
        {"New Line at the start", "\n at the start"},        {"ends with NEW PARAGRAPH", "ends with \n\n"},
        {"Hi. New paragraph. Thanks", "Hi. \n\n. Thanks"},   {"new line new line", "\n \n"},
        {"new paragraphs, new line", "new paragraphs, \n"},  {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(email_format::expand_spoken_breaks(c.input), c.output) << c.input;
    }
}

TEST(EmailFormatTest, OnlyTheEmailModeIsLaidOut) {
    const std::string spoken = "hey john new line thanks, bo";
    EXPECT_EQ(email_format::maybe_format_transcript("general", spoken), "hey john \n thanks, bo");
    EXPECT_EQ(email_format::maybe_format_transcript("Email", spoken), "hey john \n thanks, bo");
    EXPECT_EQ(email_format::maybe_format_transcript("nonsense", "  keep  THIS. "), "  keep  THIS. ");
    EXPECT_EQ(email_format::maybe_format_transcript("email", spoken), "Hey John,\n\nThanks,\nBo");
    EXPECT_EQ(email_format::maybe_format_transcript("email", "hi anna new paragraph see you soon thanks, bo"),
              "Hi Anna,\n\nSee you soon.\n\nThanks,\nBo");
}

TEST(EmailFormatTest, Helpers) {
    EXPECT_EQ(email_format::soften_newlines("a\r\nb\rc"), "a b c");
    EXPECT_EQ(email_format::soften_newlines("a\n\n\nb"), "a\n\nb");
    EXPECT_EQ(email_format::soften_newlines("  , first\n\n; second  \n third"), "first\n\nsecond third");
    EXPECT_EQ(email_format::capitalize_first("\u00dfo"), "SSo");
    EXPECT_EQ(email_format::capitalize_first(""), "");
    EXPECT_EQ(email_format::capitalize_name("mcDONALD"), "Mcdonald");
    EXPECT_EQ(email_format::capitalize_name("  anna   MARIA "), "Anna Maria");
    EXPECT_EQ(email_format::collapse_spaces(" a \t b\n"), "a b");

    EXPECT_EQ(email_format::find_last_phrase("best best", "best"), 5u);
    EXPECT_EQ(email_format::find_last_phrase("best bestbest", "best"), 0u);
    EXPECT_EQ(email_format::find_last_phrase("hi hi hi", "hi hi"), 3u); // overlapping occurrences are seen
    EXPECT_EQ(email_format::find_last_phrase("BEST, x", "best"), 0u);
    EXPECT_EQ(email_format::find_last_phrase("thanks", "thank you"), std::nullopt);

    EXPECT_EQ(email_format::strip_closing_connector("send it AND"), "send it");
    EXPECT_EQ(email_format::strip_closing_connector("ok  thank you and"), "ok");
    EXPECT_EQ(email_format::strip_closing_connector("ok thanks and"), "ok");
    EXPECT_EQ(email_format::strip_closing_connector("band "), "band ");
    EXPECT_EQ(email_format::strip_closing_connector("and"), "and");

    const struct {
        const char* word;
        bool name;
    } names[] = {
        {"Anna", true},
        {"O'Neil", true},
        {"Zo\u00eb", true},
        {"a", false},
        {"team", false},
        {"best", false},
        {"Cheers", false},
        {"anna2", false},
        {"I'm", false},
        {"abcdefghijklmnopqrst", true},
        {"abcdefghijklmnopqrstu", false},
    };
    for (const auto& c : names) {
        EXPECT_EQ(email_format::looks_like_greeting_name(c.word), c.name) << c.word;
    }
}

} // namespace
