/*
 * Runs the transcription history against a real file in a temporary data folder and compares three
 * things: the file's bytes, the list in AppState and the entries expected. Changes go in through
 * saving, appending and editing, and come back through loading. The rule behind most tests is that
 * memory and file agree: a successful change reaches both, and a failed one leaves the list in
 * memory as it was. Lists run from oldest to newest and keep at most 50 entries.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "commands/vocabulary_commands.hpp"
#include "fakes/fake_app.hpp"
#include "history.hpp"
#include "support/temp_home.hpp"

namespace {
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using Entries = std::vector<TranscriptionEntry>;

// Oldest first, with distinct timestamps because edits find an entry by its timestamp: numbered(3)
// gives "text 0" to "text 2" at 1000 to 1002.
Entries numbered(int count) {
    Entries entries;
    for (int i = 0; i < count; ++i) {
        entries.push_back({"text " + std::to_string(i), 1000u + static_cast<std::uint64_t>(i), "base.en"});
    }
    return entries;
}

// Drops entries from the front, where the oldest are: 50 of numbered(60) start at "text 10". count
// must not exceed the size, or the erased range would end before it begins.
Entries newest(Entries entries, std::size_t count) {
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(count));
    return entries;
}

// Uses the program's own serialisation, so it shows which entries were saved but cannot notice a
// change of format. The literal text in the layout test is what pins that.
std::string file_of(const Entries& entries) {
    json_io::Json array = json_io::Json::array();
    for (const auto& e : entries) {
        array.push_back(state::to_json(e));
    }
    return json_io::dump_pretty(array);
}

// The file's path is spelled out here rather than asked of the program, so a changed location
// shows up. The state starts apart from the disk: a test that needs them in step sets the list
// itself.
class HistoryTest : public ::testing::Test {
protected:
    test_support::TempHome home;
    fs::path data_dir = home.path() / "data" / "com.dorvane.quillorbant";
    fakes::FakeApp app{data_dir};
    fs::path history_file = data_dir / "transcription_history.json";
    std::shared_ptr<AppState> state = AppState::create();

    std::size_t files_in_data_dir() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(data_dir), fs::directory_iterator()));
    }
};

TEST_F(HistoryTest, SavedFileHasTheExactLayoutAndLoadsBack) {
    EXPECT_EQ(history::history_path(app).value(), history_file);
    ASSERT_TRUE(history::save_history(app, {}));
    EXPECT_EQ(read_file(history_file), "[]");

    // Covers quotes and a newline that must be escaped, a timestamp too large for 32 bits, and
    // empty strings, which are stored rather than left out.
    const Entries entries = {{"Hello \"there\"\nline two", 1'700'000'000'123, "base.en"}, {"", 7, ""}};
    ASSERT_TRUE(history::save_history(app, entries));
    EXPECT_EQ(read_file(history_file), R"([
  {
    "text": "Hello \"there\"\nline two",
    "timestamp_ms": 1700000000123,
    "model_id": "base.en"
  },
  {
    "text": "",
    "timestamp_ms": 7,
    "model_id": ""
  }
])");
    EXPECT_EQ(history::load_history(app).value(), entries);
}

TEST_F(HistoryTest, LoadingRules) {
    const std::string entry = R"({"text":"a","timestamp_ms":1,"model_id":"m"})";
    // Loading is all or nothing: one bad entry discards the good one before it too, and the result
    // is an empty list, not an error. Unknown keys are the exception and cost nothing.
    const struct {
        const char* name;
        std::string content;
        Entries loaded;
    } cases[] = {
        {"60 entries load as the newest 50", file_of(numbered(60)), newest(numbered(60), 50)},
        {"one entry without model_id empties it", "[" + entry + R"(,{"text":"b","timestamp_ms":2}])", {}},
        {"negative timestamp", R"([{"text":"a","timestamp_ms":-1,"model_id":"m"}])", {}},
        {"fractional timestamp", R"([{"text":"a","timestamp_ms":1.5,"model_id":"m"}])", {}},
        {"duplicate key", R"([{"text":"a","text":"b","timestamp_ms":1,"model_id":"m"}])", {}},
        {"not an array", "{}", {}},
        {"not JSON", "[", {}},
        {"unknown keys ignored", R"([{"text":"a","timestamp_ms":1,"model_id":"m","pasted":true}])", {{"a", 1, "m"}}},
    };
    for (const auto& c : cases) {
        write_file(history_file, c.content);
        EXPECT_EQ(history::load_history(app).value(), c.loaded) << c.name;
        EXPECT_EQ(read_file(history_file), c.content) << c.name << ": loading never writes";
    }
    // A missing file counts as an empty history, and loading does not create it.
    fs::remove(history_file);
    EXPECT_EQ(history::load_history(app).value(), Entries{});
    EXPECT_FALSE(fs::exists(history_file));
}

TEST_F(HistoryTest, UnreadableFilesAreErrors) {
    // The byte c3 opens a two-byte UTF-8 sequence, but a quote follows, so the file is not valid
    // text. That is reported as an error, unlike valid text that is not JSON, which loads as
    // empty.
    write_file(history_file, "[\"\xc3\"]");
    const auto bad = history::load_history(app);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "IO error: stream did not contain valid UTF-8");

    app.forget_home();
    EXPECT_EQ(history::load_history(app).error().display(), "Settings error: app data dir: unknown path");
}

TEST_F(HistoryTest, EditingAnEntry) {
    // The twins share timestamp 9, which makes the choice between them visible: the edit below
    // changes the first match, at index 1, and leaves the later one alone.
    Entries entries = {{"first", 5, "tiny.en"}, {"twin old", 9, "base.en"}, {"twin new", 9, "base.en"}};
    ASSERT_TRUE(history::save_history(app, entries));
    state->history.set(entries);

    const auto missing = commands::vocabulary::update_transcription_entry(*state, app, 6, "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Transcription entry not found");
    // With the file gone, any save by the failing edit would bring it back and be seen.
    fs::remove(history_file);
    ASSERT_FALSE(commands::vocabulary::update_transcription_entry(*state, app, 6, "x"));
    EXPECT_FALSE(fs::exists(history_file)) << "an unknown timestamp writes nothing";

    // The text is kept exactly as given, outer spaces and newline included. The file removed above
    // is written again in full from the list in memory.
    ASSERT_TRUE(commands::vocabulary::update_transcription_entry(*state, app, 9, "  edited\n"));
    entries[1].text = "  edited\n";
    EXPECT_EQ(state->history.get(), entries);
    EXPECT_EQ(read_file(history_file), file_of(entries));

    // An empty text blanks the entry but does not delete it.
    ASSERT_TRUE(commands::vocabulary::update_transcription_entry(*state, app, 5, ""));
    entries[0].text = "";
    EXPECT_EQ(history::load_history(app).value(), entries);
}

TEST_F(HistoryTest, AFailedSaveLeavesMemoryAsTheFileIs) {
    state->history.set({{"old", 1, "m"}});
    fs::create_directories(history_file); // the write cannot replace a directory
    const auto edited = commands::vocabulary::update_transcription_entry(*state, app, 1, "new");
    ASSERT_FALSE(edited);
    EXPECT_TRUE(edited.error().display().starts_with("IO error: ")) << edited.error().display();
    EXPECT_EQ(state->history.get()[0].text, "old");
    // Nor is an entry that did not reach the file listed as if it had.
    ASSERT_FALSE(history::append_entry(app, *state, {"lost", 3, "m"}));
    EXPECT_EQ(state->history.get(), (Entries{{"old", 1, "m"}}));

    // Removes the empty directory, so saving works again. The append then writes the whole list
    // from memory, which is how "old" reaches the file for the first time and "lost" does not.
    fs::remove(history_file);
    ASSERT_TRUE(history::append_entry(app, *state, {"next", 2, "m"}));
    EXPECT_EQ(history::load_history(app).value(), (Entries{{"old", 1, "m"}, {"next", 2, "m"}}));

    // Now the path lookup fails rather than the write, and the edit must be kept out of memory
    // just the same.
    app.forget_home();
    const auto no_home = commands::vocabulary::update_transcription_entry(*state, app, 2, "again");
    EXPECT_EQ(no_home.error().display(), "Settings error: app data dir: unknown path");
    EXPECT_EQ(state->history.get()[1].text, "next");
}

TEST_F(HistoryTest, AppendKeepsTheNewestFifty) {
    // The list is already full, so the append pushes out "text 0" and the result runs from "text
    // 1" to "latest".
    state->history.set(numbered(50));
    ASSERT_TRUE(history::append_entry(app, *state, {"latest", 99'999, "small.en"}));
    Entries expected = newest(numbered(50), 49);
    expected.push_back({"latest", 99'999, "small.en"});
    EXPECT_EQ(state->history.get(), expected);
    EXPECT_EQ(read_file(history_file), file_of(expected));
}

TEST_F(HistoryTest, AnUnparsableFileIsKeptAsideBeforeTheFirstSave) {
    // The trailing comma makes the whole file invalid JSON although its 49 entries are intact.
    const std::string damaged = file_of(numbered(49)) + ",";
    write_file(history_file, damaged);
    // The damaged file loads as an empty list, so the next save would replace 49 entries with one.
    // That is why the old content has to be set aside first.
    state->history.set(history::load_history(app).value());
    EXPECT_TRUE(state->history.get().empty());

    ASSERT_TRUE(history::append_entry(app, *state, {"new", 1, "m"}));
    EXPECT_EQ(read_file(history_file), file_of({{"new", 1, "m"}}));
    // The history and the copy set aside, with no temporary file left from saving.
    ASSERT_EQ(files_in_data_dir(), 2u);
    for (const auto& entry : fs::directory_iterator(data_dir)) {
        if (entry.path() != history_file) {
            EXPECT_TRUE(entry.path().filename().string().starts_with("transcription_history.json.unreadable-"));
            EXPECT_EQ(read_file(entry.path()), damaged);
        }
    }
    // The file is valid by now, so a second save must not set another copy aside.
    ASSERT_TRUE(history::append_entry(app, *state, {"newer", 2, "m"}));
    EXPECT_EQ(files_in_data_dir(), 2u);
}

TEST_F(HistoryTest, RacingAppendsAndEditsLeaveTheFileEqualToMemory) {
    // Starting full makes every append also drop the oldest entry, so the edits race with a
    // removal as well.
    state->history.set(numbered(50));
    for (int round = 0; round < 100; ++round) {
        // Both changes start together; whichever saves last must have saved the newer list.
        std::barrier start(2);
        std::thread appender([&] {
            start.arrive_and_wait();
            ASSERT_TRUE(
                history::append_entry(app, *state, {"dictated", 10'000u + static_cast<std::uint64_t>(round), "m"}));
        });
        std::thread editor([&] {
            // Read before the barrier, while the appender is still held there. The append drops
            // entries from the front, so this last one stays in the list and the edit must find it
            // in either order.
            const auto newest = state->history.get().back().timestamp_ms; // survives the append
            start.arrive_and_wait();
            ASSERT_TRUE(history::update_entry_text(app, *state, newest, "edited " + std::to_string(round)).value());
        });
        appender.join();
        editor.join();
        // Compared after both joins, when nothing is changing. Had the slower save written a list
        // taken before the other change, the file would lack the new entry or the edited text.
        ASSERT_EQ(history::load_history(app).value(), state->history.get()) << "round " << round;
    }
    // A hundred appends to a full list must leave its size unchanged.
    EXPECT_EQ(state->history.get().size(), 50u);
}

} // namespace
