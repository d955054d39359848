// The durability of every stored file: a write is whole or not at all, and a file set aside is never lost.
#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include <sys/resource.h>

#include "stored_file.hpp"
#include "support/temp_home.hpp"

namespace {
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A file-size limit for the process, as a full disk would stop a write part-way (EFBIG instead of SIGXFSZ).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        const rlimit limit{bytes, previous_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previous_signal_)(int) = nullptr;
};

TEST(StoredFileTest, AWriteStoppedPartWayKeepsThePreviousContentAndLeavesNoTemporaryFile) {
    test_support::TempHome home;
    const fs::path file = home.path() / "settings.json";
    write_file(file, R"({"before": true})");
    {
        FileSizeLimit limit(1024);
        const auto written = stored_file::write_text(file, std::string(64 * 1024, 'x'));
        ASSERT_FALSE(written) << "a write past the limit must not report success";
    }
    EXPECT_EQ(read_file(file), R"({"before": true})");
    EXPECT_EQ(names_in(home.path()), std::vector<std::string>{"settings.json"});

    // With room again the same write goes through whole.
    ASSERT_TRUE(stored_file::write_text(file, std::string(64 * 1024, 'x')));
    EXPECT_EQ(read_file(file), std::string(64 * 1024, 'x'));
}

TEST(StoredFileTest, FilesSetAsideInOneBurstKeepTheNewestCopiesWhole) {
    test_support::TempHome home;
    const fs::path file = home.path() / "history.json";
    // Not copies of this file: they stay whatever happens to the copies.
    write_file(home.path() / "history.json.unreadable-notes", "mine");
    write_file(home.path() / "settings.json.unreadable-1", "another file's");
    constexpr int rounds = 50; // far more than one millisecond holds
    for (int i = 0; i < rounds; ++i) {
        write_file(file, "unreadable " + std::to_string(i));
        const auto aside = stored_file::move_aside(file, "test");
        ASSERT_TRUE(aside) << aside.error().display();
        EXPECT_EQ(read_file(*aside), "unreadable " + std::to_string(i));
    }
    // Never one over another: the newest three are those of the last three rounds.
    std::set<std::string> kept;
    for (const auto& name : names_in(home.path())) {
        if (name.starts_with("history.json.unreadable-") && name != "history.json.unreadable-notes") {
            kept.insert(read_file(home.path() / name));
        }
    }
    EXPECT_EQ(kept, (std::set<std::string>{"unreadable 47", "unreadable 48", "unreadable 49"}));
    EXPECT_EQ(names_in(home.path()).size(), stored_file::kept_aside + 2);
    EXPECT_FALSE(fs::exists(file));
}

} // namespace
