// Real child processes through the posix_spawn launcher: no shell, bounded waits, and no zombies.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands/permissions.hpp"
#include "platform/linux/posix_launcher.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"

namespace {

using platform::ExitStatus;
using std::chrono::milliseconds;

// False while the child still runs as well as while it waits to be reaped, so callers poll this
// instead of asking once.
bool reaped(int pid) {
    return !std::filesystem::exists("/proc/" + std::to_string(pid)); // a zombie keeps its /proc entry
}

TEST(PosixLauncherTest, AProgramIsInstalledWhenItsSearchFindsAnExecutableFile) {
    platform::PosixLauncher launcher;
    test_support::TempHome home;
    const auto bin = home.path() / "bin";
    // Directories normally carry execute bits, so a search that checks only the execute permission
    // would take this entry for a program.
    std::filesystem::create_directories(bin / "a-directory");
    std::ofstream(bin / "plain-file") << "not a program";
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    const std::string path_before = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + path_before).c_str(), 1);
    // The first name is looked up in PATH; the second has a slash and names its file directly.
    for (const char* name : {"sh", "/bin/sh"}) {
        EXPECT_TRUE(launcher.is_installed(name)) << name;
    }
    // plain-file and /etc/passwd exist without execute permission, one reached through PATH and
    // the other by its full path.
    for (const char* name : {"", "no-such-program-here", "a-directory", "plain-file", "/etc/passwd"}) {
        EXPECT_FALSE(launcher.is_installed(name)) << name;
    }
    ::setenv("PATH", path_before.c_str(), 1);
}

TEST(PosixLauncherTest, RunReportsHowTheProgramEnded) {
    platform::PosixLauncher launcher;
    struct Case {
        std::vector<std::string> argv;
        ExitStatus::Kind kind;
        // The exit code for Exited, but the time limit in milliseconds for TimedOut: sleep 10
        // under a limit of 200 ms gives 200.
        int value;
    };
    const std::vector<Case> cases = {
        {{"true"}, ExitStatus::Kind::Exited, 0},
        {{"false"}, ExitStatus::Kind::Exited, 1},
        // Arguments reach the program as given: no shell sees the semicolon or the variable.
        {{"test", "x; exit 3 $HOME", "=", "x; exit 3 $HOME"}, ExitStatus::Kind::Exited, 0},
        {{"sleep", "10"}, ExitStatus::Kind::TimedOut, 200},
    };
    for (const auto& c : cases) {
        auto status = launcher.run(c.argv, milliseconds(200));
        ASSERT_TRUE(status) << c.argv[0];
        EXPECT_EQ(status->kind, c.kind) << c.argv[0];
        EXPECT_EQ(status->value, c.value) << c.argv[0];
    }
    // A program that cannot be started gives an error with the system's text for ENOENT, not an
    // ExitStatus.
    auto missing = launcher.run({"quillorbant-no-such-program"}, milliseconds(200));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(PosixLauncherTest, DetachedChildrenAreReapedInTheBackground) {
    platform::PosixLauncher launcher;
    auto pid = launcher.start_detached({"true"});
    ASSERT_TRUE(pid);
    // The test never waits on the child itself, so the /proc entry goes away only once the
    // launcher has collected the exit status.
    EXPECT_TRUE(test_support::wait_until([&] { return reaped(*pid); }, milliseconds(5'000)));
}

TEST(OpenSettingsProgramTest, StartsTheSoundSettingsProgramFoundInPath) {
    test_support::TempHome dir;
    const auto out = dir.path() / "args";
    const auto program = dir.path() / "gnome-control-center";
    test_support::write_file(program, "#!/bin/sh\necho \"$@\" > '" + out.string() + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // The temporary directory comes first so that the script hides an installed program of the
    // same name.
    setenv("PATH", (dir.path().string() + ":/usr/bin:/bin").c_str(), 1); // this test runs in its own process

    platform::PosixLauncher launcher;
    commands::permissions::open_microphone_settings(launcher);
    // The shell creates the output file empty before echo writes to it, so the wait is for content
    // and not for the file to exist.
    ASSERT_TRUE(test_support::wait_until([&] { return !test_support::read_file(out).empty(); }, milliseconds(5'000)));
    EXPECT_EQ(test_support::read_file(out), "sound\n");
}

} // namespace
