// The data folder's check at start, on real folders in a temporary home and on small mounted disks: what is
// wrong is named with the folder, in words.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "data_folder.hpp"
#include "support/small_disk.hpp"
#include "support/temp_home.hpp"

namespace {
namespace fs = std::filesystem;
using data_folder::Problem;

// The fixture does not make the data folder itself, so a test starts without it and puts in its
// place what it needs. home is declared first because data is built from its path.
class DataFolderTest : public ::testing::Test {
protected:
    test_support::TempHome home;
    fs::path data = home.path() / "share" / "com.dorvane.quillorbant";
};

TEST_F(DataFolderTest, AMissingFolderIsMadePrivateAndPassesWithNothingLeftInIt) {
    EXPECT_EQ(data_folder::check(data), std::nullopt);
    struct stat made {};
    ASSERT_EQ(::stat(data.c_str(), &made), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: full
    // access for the owner, none for group and others.
    EXPECT_EQ(made.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_empty(data)) << "the test write leaves no file behind";
    EXPECT_EQ(data_folder::check(data), std::nullopt) << "and an existing folder passes as well";
}

TEST_F(DataFolderTest, AFileInThePlaceOfTheFolderOrOfAFolderAboveIsNamed) {
    test_support::write_file(data, "");
    EXPECT_EQ(data_folder::check(data), (Problem{data.string(), "is a file, not a folder"}));

    // Here the obstacle is one level up. The problem still carries the folder asked for, while the
    // reason names the file in the way, so the user can tell which of the two to move.
    const fs::path xdg = home.path() / "xdg-data";
    test_support::write_file(xdg, "");
    const fs::path below = xdg / "com.dorvane.quillorbant";
    EXPECT_EQ(data_folder::check(below),
              (Problem{below.string(), "cannot be made: " + xdg.string() + " is a file, not a folder"}));
}

// check() also takes a failed path lookup. There is no folder to name then, so that field is empty
// and the lookup's error becomes part of the reason.
TEST_F(DataFolderTest, AFolderThatCannotBeFoundSaysWhy) {
    EXPECT_EQ(data_folder::check(tl::unexpected(std::string("unknown path"))),
              (Problem{"", "cannot be found: unknown path"}));
}

TEST_F(DataFolderTest, AReadOnlyOrFullDiskIsNamed) {
    const fs::path mount = home.path() / "disk";
    // The mount point itself serves as the folder that already exists; a name below it is one that
    // has yet to be made.
    const struct {
        const char* name;
        bool read_only;
        fs::path folder;
        std::string reason;
    } cases[] = {
        // Read-only: the folder cannot be made on it, and one made earlier cannot be written.
        {"read-only, folder missing", true, mount / "com.dorvane.quillorbant", "is on a read-only disk"},
        {"read-only, folder there", true, mount, "is on a read-only disk"},
        {"full", false, mount, "is on a disk with no space left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made afresh for each case and destroyed at the end of the pass, so the same mount point
        // can be used again and a read-only or full state does not carry over.
        const test_support::SmallDisk disk(mount, 64 * 1024);
        // The skip leaves the whole test, not just this case, so without the right to mount
        // nothing below is checked.
        if (!disk.mounted()) {
            GTEST_SKIP() << "mounting a disk needs root";
        }
        if (c.read_only) {
            ASSERT_TRUE(disk.make_read_only());
        } else {
            // The folder exists and looks normal on a full disk, so it takes the test write to
            // notice the lack of space.
            disk.fill();
        }
        EXPECT_EQ(data_folder::check(c.folder), (Problem{c.folder.string(), c.reason}));
    }
}

TEST(DataFolderWordsTest, DiskFailuresReadAsPlainWordsAndNoneEndsWithTheNumber) {
    // The first three errors have words of their own. EISDIR shows the fallback to the system's
    // text, and the settings error the fallback to its full display with the prefix.
    const struct {
        AppError error;
        std::string words;
    } cases[] = {
        {AppError(errors::IoError::from_errno(ENOSPC)), "no space is left on the disk"},
        {AppError(errors::IoError::from_errno(EROFS)), "the disk is read-only"},
        {AppError(errors::IoError::from_errno(EACCES)), "permission was denied"},
        {AppError(errors::IoError::from_errno(EISDIR)), "Is a directory"},
        {AppError::settings("app data dir: unknown path"), "Settings error: app data dir: unknown path"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(data_folder::reason_words(c.error), c.words);
        // This looks at the error's own display rather than at reason_words(), so the number must
        // be absent from the text before any rewording.
        EXPECT_EQ(c.error.display().find("os error"), std::string::npos) << c.error.display();
    }
}

} // namespace
