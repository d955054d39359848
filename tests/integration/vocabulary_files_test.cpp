/*
 * Runs the four vocabulary commands against a real dictionary file in a temporary home and
 * compares their answers with the exact bytes on disk. Adding, removing and saving all lead to one
 * normalised form: trimmed, without blanks or case duplicates, sorted, at most 30 terms. Reading
 * gives the same form but leaves the file alone unless it is over the limit. The tests separate
 * content that is no dictionary, which reads as empty and is kept aside when replaced, from files
 * that cannot be read at all, which fail the command.
 */
#include <gtest/gtest.h>

#include "commands/vocabulary_commands.hpp"
#include "fakes/fake_app.hpp"
#include "support/temp_home.hpp"
#include "vocabulary.hpp"

namespace {
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using Terms = std::vector<std::string>;
namespace cmd = commands::vocabulary;

// Includes the prefix that display() adds. The tables below tell an expected error from an
// expected list by that prefix.
constexpr const char* limit_message =
    "Settings error: Dictionary supports up to 30 words. Remove some before adding more.";

// Starting at 100 keeps the numbers at three digits, so text order is number order and the result
// is already sorted: numbered(30) is word100 to word129.
Terms numbered(int count, int first = 0) {
    Terms terms;
    for (int i = first; i < first + count; ++i) {
        terms.push_back("word" + std::to_string(100 + i));
    }
    return terms;
}

std::string compact(const Terms& terms) {
    return json_io::dump_compact(vocabulary::to_json({terms})["terms"]);
}

// The exact text the commands are expected to write, used both to prepare a file and to compare
// with it.
std::string file_of(const Terms& terms) {
    return json_io::dump_pretty(vocabulary::to_json({terms}));
}

// The entries of the data directory other than the dictionary file.
std::vector<std::string> others_in(const fs::path& dir) {
    // The directory has to exist, as directory_iterator throws otherwise. Its order is
    // unspecified, so with several names only their number is dependable.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename() != "dictation_vocab.json") {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

// The data directory is not created here; the first test relies on that. As data_dir is built from
// home and app from data_dir, the order of the members matters.
class VocabularyFilesTest : public ::testing::Test {
protected:
    test_support::TempHome home;
    fs::path data_dir = home.path() / "data" / "com.dorvane.quillorbant";
    fakes::FakeApp app{data_dir};
    fs::path vocab_file = data_dir / "dictation_vocab.json";
};

TEST_F(VocabularyFilesTest, ReadingWithoutAFileCreatesNothingAndTheFirstAddCreatesIt) {
    EXPECT_EQ(cmd::get_vocabulary(app).value().terms, Terms{});
    EXPECT_FALSE(fs::exists(data_dir));

    EXPECT_EQ(cmd::add_vocabulary_terms(app, {"Kubernetes", "API"}).value().terms, (Terms{"API", "Kubernetes"}));
    EXPECT_EQ(read_file(vocab_file), "{\n  \"terms\": [\n    \"API\",\n    \"Kubernetes\"\n  ]\n}");
    // Saving an empty list keeps the file with an empty array; it does not delete it.
    ASSERT_TRUE(cmd::save_vocabulary(app, {}));
    EXPECT_EQ(read_file(vocab_file), "{\n  \"terms\": []\n}");
}

TEST_F(VocabularyFilesTest, SaveReplacesWithTheNormalisedListWithinTheLimit) {
    // Trimming and removing duplicates come before counting, and the first spelling given stays,
    // so "  Foo " wins over FOO. Each line feed becomes one space and spaces are not merged, which
    // leaves two in the second term.
    const struct {
        const char* name;
        Terms given;
        std::string answer; // a term list, or the error text
    } cases[] = {
        {"duplicates and blanks", {"  Foo ", "foo", "FOO\n", ""}, R"(["Foo"])"},
        {"line feeds", {"New\nYork", "two\n\nfeeds"}, R"(["New York","two  feeds"])"},
        {"exactly 30 distinct", numbered(30), compact(numbered(30))},
        {"31 distinct", numbered(31), limit_message},
        {"32 with three case variants",
         [] {
             // 29 terms plus three case variants of terms already there: 32 given, 29 distinct, so
             // the list is accepted. The empty answer marks this row, which is compared with
             // numbered(29) below.
             Terms t = numbered(29);
             t.insert(t.end(), {"WORD100", "Word101", "wORD102"});
             return t;
         }(),
         ""},
    };
    for (const auto& c : cases) {
        // Known content to start from shows both that a success replaces the old list and that a
        // refusal leaves it untouched.
        write_file(vocab_file, file_of({"before"}));
        const auto saved = cmd::save_vocabulary(app, c.given);
        if (c.answer.starts_with("Settings")) {
            ASSERT_FALSE(saved) << c.name;
            EXPECT_EQ(saved.error().display(), c.answer) << c.name;
            EXPECT_EQ(read_file(vocab_file), file_of({"before"})) << c.name;
            continue;
        }
        ASSERT_TRUE(saved) << c.name << ": " << saved.error().display();
        if (!c.answer.empty()) {
            EXPECT_EQ(compact(saved->terms), c.answer) << c.name;
        } else {
            EXPECT_EQ(saved->terms, numbered(29)) << c.name;
        }
        EXPECT_EQ(read_file(vocab_file), file_of(saved->terms)) << c.name;
    }
}

TEST_F(VocabularyFilesTest, AFileOverTheLimitReadsAsTheFirstThirtyAndIsRewritten) {
    Terms stored = numbered(35);
    // Stored as word134 down to word100, so sorting has to come before cutting: the first thirty
    // in file order would be word134 to word105.
    std::reverse(stored.begin(), stored.end());
    write_file(vocab_file, file_of(stored));
    EXPECT_EQ(cmd::get_vocabulary(app).value().terms, numbered(30));
    EXPECT_EQ(read_file(vocab_file), file_of(numbered(30)));

    // Within the limit, a file out of order is read normalised but left as it is.
    write_file(vocab_file, R"({"terms": ["b", " a ", "B"], "extra": 1})");
    // The additional key does not make the file unusable, and since nothing is written back it
    // survives the read.
    EXPECT_EQ(cmd::get_vocabulary(app).value().terms, (Terms{"a", "b"}));
    EXPECT_EQ(read_file(vocab_file), R"({"terms": ["b", " a ", "B"], "extra": 1})");
}

TEST_F(VocabularyFilesTest, AddAndRemove) {
    const struct {
        const char* name;
        Terms before;
        // Kept as a function and run in the loop, because the command must not start before the
        // row's file has been written.
        std::function<Result<DictationVocab>()> call;
        // Removing a term that does not match is a success with the list unchanged, as the STRASSE
        // and untrimmed rows expect.
        std::string answer; // compact term list, or the error text
    } cases[] = {
        {"ASCII case duplicate skipped",
         {"api"},
         [&] {
             return cmd::add_vocabulary_terms(app, {"API", " Api "});
         },
         R"(["api"])"},
        {"duplicates within one call",
         {},
         [&] {
             return cmd::add_vocabulary_terms(app, {"x", "X", "x\n"});
         },
         R"(["x"])"},
        {"line feed turned into a space before comparing",
         {"New York"},
         [&] { return cmd::add_vocabulary_terms(app, {"new\nyork"}); },
         R"(["New York"])"},
        {"non-ASCII case variant: the answer is what is stored",
         {"ärger"},
         [&] { return cmd::add_vocabulary_terms(app, {"Ärger"}); },
         R"(["ärger"])"},
        {"non-ASCII case variants in one call: the first given stays",
         {},
         [&] {
             return cmd::add_vocabulary_terms(app, {"Ärger", "ärger"});
         },
         R"(["Ärger"])"},
        {"only duplicates and blanks into a full dictionary", numbered(30),
         [&] {
             // The limit concerns the resulting list, so a full dictionary accepts a call that
             // brings nothing new.
             return cmd::add_vocabulary_terms(app, {"WORD100", " ", ""});
         },
         "full"},
        {"up to exactly the limit", numbered(29), [&] { return cmd::add_vocabulary_terms(app, {"word129"}); },
         compact(numbered(30))},
        {"one over the limit", numbered(30), [&] { return cmd::add_vocabulary_terms(app, {"word130"}); },
         limit_message},
        {"limit reached mid-call stores nothing", numbered(29),
         [&] {
             // 29 + 2 would be 31. The term that still had room is not stored either: a call is
             // applied whole or not at all.
             return cmd::add_vocabulary_terms(app, {"new one", "new two"});
         },
         limit_message},
        {"lower-casing is not case folding",
         {"foo", "Straße", "zebra"},
         [&] { return cmd::remove_vocabulary_term(app, "STRASSE"); },
         R"(["foo","Straße","zebra"])"},
        {"remove matches the full lower-case form",
         {"foo", "Ärger", "zebra"},
         [&] { return cmd::remove_vocabulary_term(app, "ÄRGER"); },
         R"(["foo","zebra"])"},
        {"remove FOO removes foo",
         {"foo", "bar"},
         [&] { return cmd::remove_vocabulary_term(app, "FOO"); },
         R"(["bar"])"},
        {"remove does not trim", {"foo"}, [&] { return cmd::remove_vocabulary_term(app, " foo"); }, R"(["foo"])"},
    };
    for (const auto& c : cases) {
        const std::string before = file_of(c.before);
        write_file(vocab_file, before);
        const auto result = c.call();
        if (c.answer.starts_with("Settings")) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().display(), c.answer) << c.name;
            EXPECT_EQ(read_file(vocab_file), before) << c.name;
            continue;
        }
        ASSERT_TRUE(result) << c.name << ": " << result.error().display();
        // A marker for the unchanged list of 30 terms.
        if (c.answer == "full") {
            EXPECT_EQ(result->terms, numbered(30)) << c.name;
        } else {
            EXPECT_EQ(compact(result->terms), c.answer) << c.name;
        }
        // What the command answers is what the file holds and what the next read returns.
        EXPECT_EQ(read_file(vocab_file), file_of(result->terms)) << c.name;
        EXPECT_EQ(cmd::get_vocabulary(app).value(), *result) << c.name;
    }
}

TEST_F(VocabularyFilesTest, AnUnparsableFileReadsAsEmptyAndIsKeptAsideBeforeItIsReplaced) {
    const std::string corrupt = R"({"terms": ["alpha", "beta",)";
    write_file(vocab_file, corrupt);
    EXPECT_EQ(cmd::get_vocabulary(app).value().terms, Terms{});
    EXPECT_EQ(read_file(vocab_file), corrupt);
    // Reading alone puts nothing aside; that happens when the file is about to be replaced.
    EXPECT_TRUE(others_in(data_dir).empty());

    // The add starts from an empty list: alpha is not rescued from the broken text and survives
    // only in the copy put aside.
    EXPECT_EQ(cmd::add_vocabulary_terms(app, {"gamma"}).value().terms, Terms{"gamma"});
    EXPECT_EQ(read_file(vocab_file), file_of({"gamma"}));
    const auto aside = others_in(data_dir);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].starts_with("dictation_vocab.json.unreadable-")) << aside[0];
    EXPECT_EQ(read_file(data_dir / aside[0]), corrupt);

    // A readable file is simply replaced.
    ASSERT_TRUE(cmd::save_vocabulary(app, {"delta"}));
    EXPECT_EQ(others_in(data_dir).size(), 1u);

    // Wrong shapes count as unparsable too, and so do duplicate keys.
    for (const std::string shape : {R"({"terms": [1]})", R"({"terms": ["a"], "terms": ["b"]})"}) {
        write_file(vocab_file, shape);
        EXPECT_EQ(cmd::get_vocabulary(app).value().terms, Terms{});
        // The term is not in the list, which reads as empty, yet the command still writes a proper
        // file and puts the broken one aside.
        ASSERT_TRUE(cmd::remove_vocabulary_term(app, "a"));
        EXPECT_EQ(read_file(vocab_file), file_of({}));
    }
    // One from the truncated file and one for each of the two shapes, so a later copy must not
    // overwrite an earlier one.
    EXPECT_EQ(others_in(data_dir).size(), 3u);
}

TEST_F(VocabularyFilesTest, UnreadableFilesFailEveryReaderAndAreNeverWritten) {
    // Bytes that are not UTF-8 read as an empty dictionary, like any content that is no dictionary.
    const std::string bad_utf8 = "{\"terms\": [\"caf\xe9\"]}";
    write_file(vocab_file, bad_utf8);
    EXPECT_EQ(cmd::get_vocabulary(app).value().terms, Terms{});
    EXPECT_EQ(read_file(vocab_file), bad_utf8);

    // Replacing the dictionary is asked for; the unreadable bytes are kept aside, not lost.
    ASSERT_TRUE(cmd::save_vocabulary(app, {"x"}));
    ASSERT_EQ(others_in(data_dir).size(), 1u);
    EXPECT_EQ(read_file(data_dir / others_in(data_dir)[0]), bad_utf8);

    // A directory under the file's name makes reading itself fail. The file has to go first, as
    // create_directories cannot put a directory in its place.
    fs::remove(vocab_file);
    fs::create_directories(vocab_file);
    const auto read = cmd::get_vocabulary(app);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().display().starts_with("IO error: Is a directory")) << read.error().display();
    // Saving must fail as well, and the check at the end shows that the directory was neither
    // replaced nor moved aside.
    const auto saved = cmd::save_vocabulary(app, {"x"});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().display().starts_with("IO error: ")) << saved.error().display();
    EXPECT_TRUE(fs::is_directory(vocab_file));
}

TEST_F(VocabularyFilesTest, TermsWithControlCharactersRoundTrip) {
    // The length is given because construction from a plain literal would stop at the null
    // character and leave just "a".
    const std::string with_nul("a\0b", 3);
    // Unlike a line feed, which becomes a space, these characters inside a term are kept and come
    // back from their JSON escapes unchanged.
    ASSERT_TRUE(cmd::save_vocabulary(app, {with_nul, "tab\there", "cr\rhere"}));
    EXPECT_EQ(read_file(vocab_file),
              "{\n  \"terms\": [\n    \"a\\u0000b\",\n    \"cr\\rhere\",\n    \"tab\\there\"\n  ]\n}");
    EXPECT_EQ(cmd::get_vocabulary(app).value().terms, (Terms{with_nul, "cr\rhere", "tab\there"}));
}

TEST_F(VocabularyFilesTest, WithoutADataDirectoryEveryCommandFails) {
    app.forget_home();
    // The four commands run while this list is built, so forget_home() has to come before it.
    // Reading fails too instead of answering with an empty dictionary.
    for (const auto& result : {cmd::get_vocabulary(app), cmd::save_vocabulary(app, {"x"}),
                               cmd::add_vocabulary_terms(app, {"x"}), cmd::remove_vocabulary_term(app, "x")}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display(), "Settings error: app data dir: unknown path");
    }
}

} // namespace
