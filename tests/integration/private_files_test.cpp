// What the application keeps is the user's alone: every directory it makes is 0700 and every file it writes
// 0600, whatever the umask; a rewrite keeps a stricter mode; an installation made readable by others is
// narrowed at start.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <fmt/format.h>

#include <sys/stat.h>

#include "commands/settings_commands.hpp"
#include "commands/vocabulary_commands.hpp"
#include "fakes/fake_app.hpp"
#include "history.hpp"
#include "shell/instance_lock.hpp"
#include "stored_file.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_home.hpp"
#include "usage_stats.hpp"

namespace {
namespace fs = std::filesystem;
using test_support::write_file;

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

ino_t inode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// The mode of every entry below `dir` (links not followed), by path relative to `dir`.
std::map<std::string, mode_t> modes_below(const fs::path& dir) {
    std::map<std::string, mode_t> modes;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        modes[entry.path().lexically_relative(dir).string()] = mode_of(entry.path());
    }
    return modes;
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

// The data directory lies two levels below a home that exists: the writers make both levels.
struct Installation {
    test_support::TempHome home;
    fs::path data_dir = home.path() / "data" / "com.dorvane.quillorbant";
    fakes::FakeApp app{data_dir};
    std::shared_ptr<AppState> state = AppState::create();
};

struct Writer {
    const char* name;
    const char* file; // below the data directory
    std::function<void(Installation&)> write;
    bool rewritten = true; // a lock is opened again, never written anew
};

void PrintTo(const Writer& writer, std::ostream* out) {
    *out << writer.name;
}

void ok(const Result<void>& result) {
    ASSERT_TRUE(result) << result.error().display();
}

std::vector<Writer> writers() {
    return {
        {"settings", "settings.json",
         [](Installation& in) { ok(commands::settings::save_settings(in.app, AppSettings::defaults())); }},
        {"history", "transcription_history.json",
         [](Installation& in) {
             static std::uint64_t at = 1;
             ASSERT_TRUE(history::append_entry(in.app, *in.state, {"text", at++, "base.en"}));
         }},
        {"dictionary", "dictation_vocab.json",
         [](Installation& in) {
             ASSERT_TRUE(commands::vocabulary::add_vocabulary_terms(in.app, {"alpha", "beta"}));
         }},
        {"usage", "usage_stats.json",
         [](Installation& in) { usage_stats::save(in.app, usage_stats::UsageStatsFile{}); }},
        {"onboarding_flag", "onboarding_complete",
         [](Installation& in) { ok(commands::settings::complete_onboarding(in.app, "coding", "small.en")); }},
        {"instance_lock", "instance.lock",
         [](Installation& in) {
             auto lock = shell::instance_lock::acquire(in.data_dir / "instance.lock");
             ASSERT_TRUE(lock) << lock.error();
         },
         false},
    };
}

class PrivateFilesTest : public ::testing::TestWithParam<std::tuple<Writer, mode_t>> {};

TEST_P(PrivateFilesTest, EverythingWrittenIsTheUsersAloneAndARewriteKeepsAStricterMode) {
    const auto& [writer, mask] = GetParam();
    const ScopedUmask umask(mask);
    Installation in;
    writer.write(in);
    ASSERT_FALSE(HasFailure());

    // Every directory made on the way and every file, the temporary files of the writes included, is private.
    EXPECT_EQ(mode_of(in.home.path() / "data"), 0700u);
    EXPECT_EQ(mode_of(in.data_dir), 0700u);
    const auto modes = modes_below(in.data_dir);
    ASSERT_TRUE(modes.contains(writer.file));
    for (const auto& [name, mode] : modes) {
        EXPECT_EQ(mode, 0600u) << name;
    }

    if (!writer.rewritten) {
        return;
    }
    // The user makes the file stricter still; the next write, a new file in its place, keeps that.
    const fs::path file = in.data_dir / writer.file;
    fs::permissions(file, fs::perms::owner_read, fs::perm_options::replace);
    const auto before = inode_of(file);
    writer.write(in);
    EXPECT_NE(inode_of(file), before) << "the file was not written again";
    EXPECT_EQ(mode_of(file), 0400u);
}

std::string row_name(const ::testing::TestParamInfo<PrivateFilesTest::ParamType>& info) {
    return fmt::format("{}_umask{:03o}", std::get<0>(info.param).name, std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Writers, PrivateFilesTest,
                         ::testing::Combine(::testing::ValuesIn(writers()),
                                            ::testing::Values(mode_t{022}, mode_t{077})),
                         row_name);

TEST(PrivateFilesAtStartTest, AnInstallationOpenToOthersIsNarrowedOnceAndNothingOutsideIt) {
    test_support::TempHome home;
    const fs::path data_dir = home.path() / "com.dorvane.quillorbant";
    const fs::path outside = home.path() / "outside.txt";
    {
        const ScopedUmask umask(022);
        write_file(data_dir / "settings.json", "{}");
        write_file(data_dir / "whisper-models" / "ggml-tiny.en.bin", "lmgg");
        write_file(data_dir / "made-stricter.json", "[]");
        write_file(outside, "not ours");
    }
    fs::permissions(data_dir / "made-stricter.json", fs::perms::owner_read, fs::perm_options::replace);
    fs::permissions(data_dir / "whisper-models", fs::perms::all, fs::perm_options::replace);
    fs::create_symlink(outside, data_dir / "link-out");
    ASSERT_EQ(mode_of(data_dir / "settings.json"), 0644u);

    test_support::StderrCapture log;
    stored_file::make_private(data_dir);
    EXPECT_EQ(mode_of(data_dir), 0700u);
    EXPECT_EQ((modes_below(data_dir)), (std::map<std::string, mode_t>{
                                           {"link-out", 0777},
                                           {"made-stricter.json", 0400},
                                           {"settings.json", 0600},
                                           {"whisper-models", 0700},
                                           {"whisper-models/ggml-tiny.en.bin", 0600},
                                       }));
    EXPECT_EQ(mode_of(outside), 0644u) << "a link is not followed out of the data directory";

    // Once narrowed, a later start has nothing to change and says nothing.
    stored_file::make_private(data_dir);
    const std::string said = log.finish();
    EXPECT_EQ(said, "[quillorbant] made the data directory private: took the rights of others from 4 entries\n");
}

} // namespace
