// Stored files that are not what they should be: links, FIFOs, directories, huge or non-UTF-8 files at the
// stored paths, failures halfway through a command, and what writes cut short leave behind.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/settings_commands.hpp"
#include "commands/vocabulary_commands.hpp"
#include "fakes/fake_app.hpp"
#include "history.hpp"
#include "stored_file.hpp"
#include "support/temp_home.hpp"
#include "usage_stats.hpp"

namespace {
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// Turns a result into one string so that tables can compare success and error texts alike. The
// value itself is dropped.
template <typename T> std::string outcome(const Result<T>& result) {
    return result ? "ok" : result.error().display();
}

// The names in `dir` that start with `prefix`.
std::vector<std::string> named(const fs::path& dir, const std::string& prefix) {
    // Directory order is unspecified, so callers should rely only on the count or on a single
    // match. A missing `dir` makes the iterator throw.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (const auto name = entry.path().filename().string(); name.starts_with(prefix)) {
            names.push_back(name);
        }
    }
    return names;
}

class OddFilesTest : public ::testing::Test {
protected:
    test_support::TempHome home;
    fs::path data_dir = home.path() / "data" / "com.dorvane.quillorbant";
    // Holds link targets that lie beyond the data directory and that no command may change.
    fs::path outside = home.path() / "outside";
    fakes::FakeApp app{data_dir};
    std::shared_ptr<AppState> state = AppState::create();

    void SetUp() override {
        fs::create_directories(data_dir);
        fs::create_directories(outside);
    }

    // Each stored file with its reader's answer and a write that replaces it.
    struct StoredFile {
        const char* name;
        std::function<std::string()> read;
        std::function<std::string()> write;
    };
    // The order here is the order of Case::reads below, which is indexed by the same position. The
    // lambdas capture the fixture, so they must not outlive the test.
    std::vector<StoredFile> stored_files() {
        return {
            {"settings.json", [this] { return outcome(commands::settings::get_settings(app)); },
             [this] { return outcome(commands::settings::save_settings(app, AppSettings::defaults())); }},
            {"dictation_vocab.json",
             [this] {
                 auto read = commands::vocabulary::get_vocabulary(app);
                 // "terms" is told apart from "ok" so that a dictionary that reads successfully
                 // but empty shows up as such.
                 return read && !read->terms.empty() ? "terms" : outcome(read);
             },
             [this] { return outcome(commands::vocabulary::add_vocabulary_terms(app, {"alpha"})); }},
            {"transcription_history.json", [this] { return outcome(history::load_history(app)); },
             [this] {
                 return outcome(history::append_entry(app, *state, {"text", 1, "base.en"}));
             }},
            {"usage_stats.json",
             [this] { return usage_stats::load(app).total_words == 0 ? std::string("zero") : "counted"; },
             [this] { return outcome(usage_stats::save(app, usage_stats::UsageStatsFile{})); }},
        };
    }
};

TEST_F(OddFilesTest, TheOnboardingFlagReplacesALinkAndNeverWritesThroughIt) {
    const fs::path flag = data_dir / "onboarding_complete";
    const fs::path kept = outside / "kept.txt";
    const fs::path absent = outside / "absent.txt";
    write_file(kept, "precious");
    // One link leads to an existing file and one dangles. Writing through the first would destroy
    // its content; writing through the second would create a file outside the data directory.
    for (const auto& target : {kept, absent}) {
        // Removes the link or flag itself, never the target. On the first round there is nothing
        // to remove, which is not an error.
        fs::remove(flag);
        fs::create_symlink(target, flag);
        ASSERT_TRUE(commands::settings::complete_onboarding(app, "general", "base.en")) << target;
        // symlink_status looks at the entry itself; following the link would hide that it is still
        // there.
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(flag))) << target;
        EXPECT_EQ(read_file(flag), "");
    }
    EXPECT_EQ(read_file(kept), "precious");
    EXPECT_FALSE(fs::exists(absent));
}

TEST_F(OddFilesTest, AFifoADirectoryOrAHugeFileAtAStoredPathAnswersAtOnce) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::vector<std::string> reads; // settings, dictionary, history, usage
        bool set_aside;                 // by the write, as a file of ours
    };
    // Only the oversized file is a regular file, and it alone is set aside. For the FIFO and the
    // directory the write must leave no ".unreadable-" copy.
    const std::vector<Case> cases = {
        {"fifo",
         [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         {"IO error: not a regular file", "IO error: not a regular file", "IO error: not a regular file", "zero"},
         false},
        {"directory",
         [](const fs::path& p) { fs::create_directories(p / "inside"); },
         {"IO error: Is a directory", "IO error: Is a directory", "IO error: Is a directory", "zero"},
         false},
        // Sparse: the size is what counts, and no byte of it is read.
        {"oversized",
         [](const fs::path& p) {
             write_file(p, "{");
             // One byte over the limit, which is the smallest size that has to be refused. The
             // dictionary still answers "ok" here: it reads as empty where settings and history
             // report the error.
             fs::resize_file(p, stored_file::max_size + 1);
         },
         {"IO error: file larger than 16777216 bytes", "ok", "IO error: file larger than 16777216 bytes", "zero"},
         true},
    };
    for (const auto& c : cases) {
        const auto files = stored_files();
        for (std::size_t i = 0; i < files.size(); ++i) {
            const fs::path path = data_dir / files[i].name;
            c.make(path);
            // The read has to come before the write, which may replace the odd entry.
            EXPECT_EQ(files[i].read(), c.reads[i]) << c.what << " at " << files[i].name;
            (void)files[i].write();
            // The write's own result is left open above; what counts is whether the old entry was
            // kept under a new name.
            EXPECT_EQ(named(data_dir, std::string(files[i].name) + ".unreadable-").size(), c.set_aside ? 1u : 0u)
                << c.what << " at " << files[i].name;
            // Starts each stored file from an empty directory, so that leftovers of one do not
            // count for the next.
            fs::remove_all(data_dir);
            fs::create_directories(data_dir);
        }
    }
}

TEST_F(OddFilesTest, FilesThatCannotBeReadAsTheirRecordAreKeptAsideBeforeTheyAreReplaced) {
    // In order: a byte that is not valid UTF-8 inside otherwise well-formed JSON, JSON cut off in
    // the middle, and a cut-off UTF-8 sequence inside an array. In the first and third the quote
    // follows where a continuation byte is needed.
    const std::vector<std::string> contents = {"{\"terms\": [\"caf\xe9\"]}", "{\"active_model\": [", "[\"\xc3\"]"};
    for (const auto& bytes : contents) {
        for (const auto& file : stored_files()) {
            const fs::path path = data_dir / file.name;
            write_file(path, bytes);
            EXPECT_EQ(file.write(), "ok") << file.name;
            const auto aside = named(data_dir, std::string(file.name) + ".unreadable-");
            // Has to stop the test on failure, because the next line indexes the first name.
            ASSERT_EQ(aside.size(), 1u) << file.name;
            EXPECT_EQ(read_file(data_dir / aside[0]), bytes);
            // "IO error:" is nine characters long, so this compares exactly the start of the
            // answer.
            EXPECT_NE(file.read().substr(0, 9), "IO error:") << file.name << " reads again after the write";
            fs::remove_all(data_dir);
            fs::create_directories(data_dir);
        }
    }
}

TEST_F(OddFilesTest, ADictionaryThatIsNotUtf8ReadsAsEmptyAndEveryCommandGoesOn) {
    const fs::path vocab = data_dir / "dictation_vocab.json";
    write_file(vocab, "{\"terms\": [\"caf\xe9\"]}");
    EXPECT_EQ(commands::vocabulary::get_vocabulary(app).value().terms, std::vector<std::string>{});
    EXPECT_TRUE(commands::vocabulary::remove_vocabulary_term(app, "x"));
    EXPECT_EQ(commands::vocabulary::add_vocabulary_terms(app, {"beta"}).value().terms,
              std::vector<std::string>{"beta"});
    // Counted after both commands: the unreadable bytes are set aside once, not once per command.
    EXPECT_EQ(named(data_dir, "dictation_vocab.json.unreadable-").size(), 1u);
}

TEST_F(OddFilesTest, AFailedCommandLeavesMemoryAndFilesAsTheyWere) {
    const fs::path settings_file = data_dir / "settings.json";
    // The flag cannot be written over a non-empty directory of its name.
    fs::create_directories(data_dir / "onboarding_complete" / "x");
    // Covers both starting points: without a settings file the failed command must leave none
    // behind, and with one it must leave the same bytes.
    for (const bool had_settings : {false, true}) {
        fs::remove(settings_file);
        if (had_settings) {
            // The stored values differ from the "coding" and "small.en" passed below, so a
            // settings write that survived the failure would show in the comparison.
            write_file(settings_file, "{\"active_model\":\"tiny.en\",\"default_mode\":\"email\","
                                      "\"overlay_position\":{\"x\":1,\"y\":2},\"overlay_hidden\":true}");
        }
        const std::string before = had_settings ? read_file(settings_file) : "";
        EXPECT_EQ(outcome(commands::settings::complete_onboarding(app, "coding", "small.en")),
                  "cannot write " + (data_dir / "onboarding_complete").string() + ": Is a directory");
        EXPECT_EQ(fs::exists(settings_file), had_settings);
        if (had_settings) {
            EXPECT_EQ(read_file(settings_file), before);
        }
    }

    const std::vector<TranscriptionEntry> entries = {{"old", 1, "m"}};
    state->history.set(entries);
    // A non-empty directory at the history path makes the save fail. The edit must then not stay
    // in memory either, or memory and disk would disagree.
    fs::create_directories(data_dir / "transcription_history.json" / "x");
    EXPECT_NE(outcome(commands::vocabulary::update_transcription_entry(*state, app, 1, "new")), "ok");
    EXPECT_EQ(state->history.get(), entries);
    // Now the failure comes earlier, when the data directory is looked up, and memory must be
    // unchanged all the same.
    app.forget_home();
    EXPECT_NE(outcome(commands::vocabulary::update_transcription_entry(*state, app, 1, "new")), "ok");
    EXPECT_EQ(state->history.get(), entries);
}

TEST_F(OddFilesTest, TemporaryFilesOfEndedWritersGoAtStartAndLiveWritersKeepTheirs) {
    // Yields a process id that belonged to a real process which has ended.
    const pid_t ended = fork();
    if (ended == 0) {
        // _exit leaves without running exit handlers or flushing the output buffers copied from
        // the parent, so the test's output is not printed twice.
        _exit(0);
    }
    ASSERT_GT(ended, 0);
    // Waiting also reaps the child. Until then it would remain as a zombie, and its id would still
    // count as an existing process.
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);

    // Builds the name of a temporary file, for example ".settings.json.1234-0.partial" for process
    // 1234 and number 0.
    const auto partial = [](pid_t pid, int n) { return fmt::format(".settings.json.{}-{}.partial", pid, n); };
    const std::vector<std::string> gone = {partial(ended, 0), partial(ended, 12)};
    // The first two belong to live processes, this one and its parent. The others do not fit the
    // pattern: no process id, an id that is not a number, the stored file itself, and a number too
    // large for a 32-bit process id.
    const std::vector<std::string> kept = {partial(getpid(), 3),     partial(getppid(), 0),
                                           ".settings.json.partial", ".x.abc-1.partial",
                                           "settings.json",          ".history.99999999999-1.partial"};
    for (const auto& name : gone) {
        write_file(data_dir / name, "{");
    }
    for (const auto& name : kept) {
        write_file(data_dir / name, "{}");
    }
    stored_file::remove_stale_partials(data_dir);
    for (const auto& name : gone) {
        EXPECT_FALSE(fs::exists(data_dir / name)) << name;
    }
    for (const auto& name : kept) {
        EXPECT_TRUE(fs::exists(data_dir / name)) << name;
    }
}

} // namespace
