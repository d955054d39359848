// Native crashes end to end against a loopback receiver: the companion and the program it starts to report, the
// reporting process given dumps it cannot trust, and the service's rate limits across processes. The user's home
// is reached through a symbolic link and named with a trailing slash; the reports carry it in no form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app_dir.hpp"
#include "crash/native_dump.hpp"
#include "crash/rate_limits.hpp"
#include "file_descriptor.hpp"
#include "support/child_process.hpp"
#include "support/report_receiver.hpp"

namespace {
namespace fs = std::filesystem;
using json_io::Json;
using test_support::Received;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

std::string base64(std::string_view bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const auto byte = [&](std::size_t k) { return k < left ? static_cast<unsigned char>(bytes[i + k]) : 0u; };
        const std::uint32_t n = byte(0) << 16 | byte(1) << 8 | byte(2);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += left > 1 ? digits[(n >> 6) & 63] : '=';
        out += left > 2 ? digits[n & 63] : '=';
    }
    return out;
}

// Every way a request could spell `path`: as it is, JSON-escaped, percent-encoded, and base64 at each of the three
// alignments it can have in a longer text (the digits that depend on its neighbours left off).
std::vector<std::string> spellings(const std::string& path) {
    std::string escaped;
    std::string encoded;
    for (const char c : path) {
        escaped += c == '/' ? std::string("\\/") : std::string(1, c);
        encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    }
    std::vector<std::string> out = {path, escaped, encoded};
    for (std::size_t shift = 0; shift < 3; ++shift) {
        const std::string coded = base64(std::string(shift, '\0') + path);
        const std::size_t from = shift == 0 ? 0 : 4;
        out.push_back(coded.substr(from, coded.size() - from - 4));
    }
    return out;
}

// A dump of a crash in code that `maps` names.
std::string dump_of(const std::string& maps) {
    crash::native::CrashDump dump;
    dump.record.signal = SIGSEGV;
    dump.record.thread = 1;
    dump.record.pc = 0x55d0b100;
    dump.maps = maps;
    dump.thread_name = "quillorbant";
    return crash::native::encode(dump);
}

std::string code_mapped_from(const fs::path& file) {
    return "55d0b000-55d0c000 r-xp 00000000 08:01 100 " + file.string() + "\n";
}

FileDescriptor memory_file(const std::string& bytes) {
    FileDescriptor file(::memfd_create("dump", MFD_CLOEXEC));
    EXPECT_EQ(::write(file.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(file.get(), 0, SEEK_SET);
    return file;
}

class CrashNativeTest : public test_support::ReportReceiverTest {
protected:
    CrashNativeTest() : ReportReceiverTest(test_support::HttpsServer::Scheme::Http) {}

    fs::path real_home;   // canonical
    fs::path linked_home; // a symbolic link to it, the user's $HOME
    fs::path data_dir;

    void SetUp() override {
        ReportReceiverTest::SetUp();
        // What this test's children leave behind when their parent ends is reaped here.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        real_home = fs::canonical(home.path()) / "disk" / "zelda";
        fs::create_directories(real_home / "bin");
        linked_home = home.path() / "home-zelda";
        fs::create_directory_symlink(real_home, linked_home);
        data_dir = home.path() / "share" / std::string(app_dir::identifier);
    }

    void TearDown() override {
        test_support::wait_until([] { return ::waitpid(-1, nullptr, WNOHANG) < 0; }, std::chrono::seconds(20));
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    std::vector<std::string> environment() const {
        return {"HOME=" + linked_home.string() + "/", "XDG_DATA_HOME=" + (home.path() / "share").string(),
                "QUILLORBANT_TEST_CRASH_ENDPOINT=" + endpoint()};
    }

    void expect_no_home(const std::vector<Received>& got) {
        for (const auto& request : got) {
            for (const auto& path : {real_home.string(), linked_home.string()}) {
                for (const auto& spelled : spellings(path)) {
                    EXPECT_THAT(request.auth + request.body, Not(HasSubstr(spelled))) << path;
                }
            }
        }
    }

    // The program started as the companion starts it, with `dump` on descriptor 3; its exit code, or -1 when it
    // had to be stopped.
    int report(int dump) const {
        test_support::ChildOptions options;
        options.argv = {QUILLORBANT_APP};
        options.env = environment();
        options.env.push_back(std::string(crash::native::dump_mark) + "=3");
        options.give_fd = dump;
        options.give_fd_as = crash::native::dump_fd;
        test_support::Child child(options);
        if (!test_support::wait_until([&] { return !child.running(); }, std::chrono::seconds(20))) {
            return -1;
        }
        const int status = child.wait();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(CrashNativeTest, ACrashIsReportedByTheProgramItServedWithNoPathOfTheHome) {
    const fs::path program = real_home / "bin" / "crash_program";
    fs::copy_file(QUILLORBANT_CRASH_PROGRAM, program);
    test_support::ChildOptions options;
    options.argv = {(linked_home / "bin" / "crash_program").string(), QUILLORBANT_CRASH_COMPANION};
    options.env = environment();
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    test_support::Child crashing(options);
    char pid[32] = {};
    ASSERT_GT(::read(crashing.stdout_fd(), pid, sizeof pid - 1), 0) << "the companion started";
    ASSERT_EQ(::write(crashing.stdin_fd(), "\n", 1), 1);
    const int status = crashing.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;

    const auto got = wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].items.size(), 2u) << got[0].body;
    const Json& event = got[0].items[0].second;
    EXPECT_EQ(event["exception"]["values"][0]["type"], "SIGSEGV");
    EXPECT_EQ(event["level"], "fatal");
    const Json& frames = event["exception"]["values"][0]["stacktrace"]["frames"];
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(),
                            [](const Json& f) { return f.value("package", "") == "~/bin/crash_program"; }))
        << frames.dump() << ": the program's frames, named from its canonical path";
    EXPECT_EQ(got[0].items[1].second["status"], "crashed");
    expect_no_home(got);
}

TEST_F(CrashNativeTest, AProgramGoneBeforeItsCrashIsHandedOverHasNothingStarted) {
    test_support::ChildOptions options;
    options.argv = {QUILLORBANT_CRASH_PROGRAM, QUILLORBANT_CRASH_COMPANION};
    options.env = environment();
    // Its process group stays one with a parent in this session when the program ends: a group left orphaned
    // with a stopped process in it would be sent a hang-up.
    options.new_process_group = true;
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    test_support::Child crashing(options);
    char text[32] = {};
    ASSERT_GT(::read(crashing.stdout_fd(), text, sizeof text - 1), 0);
    const pid_t companion = std::atoi(text);
    ASSERT_GT(companion, 0);
    // The companion is held up (a loaded machine) until the crashed process has given up waiting and is gone; its
    // parent is then this process, the subreaper, where it would otherwise be the system's reaper.
    ASSERT_EQ(::kill(companion, SIGSTOP), 0);
    ASSERT_EQ(::write(crashing.stdin_fd(), "\n", 1), 1);
    const int status = crashing.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    ASSERT_EQ(::kill(companion, SIGCONT), 0);
    int ended = 0;
    ASSERT_TRUE(test_support::wait_until([&] { return ::waitpid(companion, &ended, WNOHANG) == companion; },
                                         std::chrono::seconds(20)));
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 1) << "it ended without starting anything: " << ended;
    EXPECT_TRUE(settled(1s).empty());
}

struct HostileDump {
    std::string name;
    // The descriptor to hand over, made in `dir`; `keep` holds what must stay open meanwhile.
    std::function<FileDescriptor(const fs::path& dir, std::vector<FileDescriptor>& keep)> make;
};

void PrintTo(const HostileDump& dump, std::ostream* out) {
    *out << dump.name;
}

class CrashHostileDumpTest : public CrashNativeTest, public testing::WithParamInterface<HostileDump> {};

TEST_P(CrashHostileDumpTest, IsAnErrorThatEndsTheReportingProcessWithNothingSent) {
    std::vector<FileDescriptor> keep;
    const FileDescriptor dump = GetParam().make(real_home, keep);
    ASSERT_TRUE(dump.valid());
    EXPECT_EQ(report(dump.get()), 1);
    EXPECT_TRUE(settled(200ms).empty());
}

const HostileDump hostile_dumps[] = {
    {"MappingsThatAreNotHex",
     [](const fs::path&, std::vector<FileDescriptor>&) {
         return memory_file(dump_of("55d0b000-55d0c00g r-xp 00000000 08:01 100 /usr/bin/prog\n"));
     }},
    {"AFifoNamedAsMappedCode",
     [](const fs::path& dir, std::vector<FileDescriptor>&) {
         const fs::path fifo = dir / "libhang.so";
         ::mkfifo(fifo.c_str(), 0600);
         return memory_file(dump_of(code_mapped_from(fifo)));
     }},
    {"DevZero",
     [](const fs::path&, std::vector<FileDescriptor>&) { return FileDescriptor(::open("/dev/zero", O_RDONLY)); }},
    {"AnEndlessPipe",
     [](const fs::path&, std::vector<FileDescriptor>& keep) {
         int ends[2];
         EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
         keep.emplace_back(ends[1]); // never closed while the program reads
         const std::string bytes(16384, 'x');
         (void)::write(ends[1], bytes.data(), bytes.size());
         return FileDescriptor(ends[0]);
     }},
    {"ATruncatedDump",
     [](const fs::path&, std::vector<FileDescriptor>&) {
         const std::string whole = dump_of(code_mapped_from("/usr/bin/prog"));
         return memory_file(whole.substr(0, whole.size() - 5));
     }},
    {"AFileLargerThanAnyDump",
     [](const fs::path&, std::vector<FileDescriptor>&) {
         FileDescriptor file(::memfd_create("dump", MFD_CLOEXEC));
         EXPECT_EQ(::ftruncate(file.get(), off_t{1} << 30), 0);
         return file;
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, CrashHostileDumpTest, testing::ValuesIn(hostile_dumps),
                         [](const auto& info) { return info.param.name; });

TEST_F(CrashNativeTest, AHoldLearntByOneProcessHoldsTheNextStartAndTheReportingProcess) {
    answer = [](httplib::Response& res) {
        res.status = 429;
        res.set_header("Retry-After", "300");
        res.set_header("X-Sentry-Rate-Limits", "");
    };
    crash::Settings settings = crash::product_settings("0.1.0");
    const fs::path file = data_dir / "crash_rate_limits.json";
    settings.rate_limits_file = file;
    start(settings).close();
    ASSERT_EQ(wait_for(1).size(), 1u) << "the first start's session, answered 429";
    ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(file); }, 5s));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    answer = nullptr;

    start(settings).close();
    const fs::path code = real_home / "lib" / "libcrashed.so";
    const FileDescriptor dump = memory_file(dump_of(code_mapped_from(code)));
    EXPECT_EQ(report(dump.get()), 0);
    EXPECT_EQ(settled().size(), 1u) << "neither the next start's session nor the crash report was sent";

    // Once the hold is over, the same dump is reported, its code's path under the home written "~".
    fs::remove(file);
    ::lseek(dump.get(), 0, SEEK_SET);
    EXPECT_EQ(report(dump.get()), 0);
    const auto got = wait_for(2);
    ASSERT_EQ(got.size(), 2u);
    const Json& event = got[1].items.at(0).second;
    EXPECT_EQ(event["debug_meta"]["images"][0]["code_file"], "~/lib/libcrashed.so") << event.dump();
    expect_no_home(got);
}

} // namespace
