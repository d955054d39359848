// The crash companion: a small program of its own that the application starts at the beginning of its run,
// connected to it by a socket pair on descriptor 3, with the application's program file open on descriptor 4 and
// the application's process id and start time as its arguments. While the application runs it only waits,
// keeping the session it was handed: it loads no library, so starting it costs the application's start-up next
// to nothing. On a crash it gathers what the report needs while the crashed process still waits (the stack pages
// it sends, its mappings, the crashed thread's name), lets it go, and starts that program again, marked through
// its environment, to make and send the report from the dump. It starts nothing when the crashed process is not
// the one it serves, alive and running that program: a crash handed over too late finds the process gone and
// its id free for another. After a normal quit it just ends.

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crash/native_dump.hpp"

namespace {
using crash::native::CrashDump;
using crash::native::CrashRecord;
using crash::native::StackPage;

constexpr int channel = crash::native::channel_fd;
constexpr int program_fd = crash::native::program_fd;

bool number(const char* text, std::uint64_t& value) {
    const std::string_view digits(text);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
}

struct OwnedFd {
    int fd;
    explicit OwnedFd(int owned) : fd(owned) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::string read_text(const std::string& path, std::size_t limit = 4096) {
    const OwnedFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        return {};
    }
    return crash::native::read_at_most(file.fd, limit).value_or("");
}

// The process this companion serves, as the application named it when it started the companion.
struct Served {
    std::string proc; // "/proc/<pid>"
    std::uint64_t start_time = 0;
};

std::optional<Served> served(int argc, char** argv) {
    std::uint64_t pid = 0;
    std::uint64_t start_time = 0;
    if (argc != 3 || !number(argv[1], pid) || !number(argv[2], start_time) || pid == 0) {
        return std::nullopt;
    }
    return Served{"/proc/" + std::to_string(pid), start_time};
}

// Whether the crash came from the process served, still there (not ended, not a zombie) and running the program
// on descriptor 4, with the crashed thread one of its own.
bool crashed_in_served(const Served& process, const CrashRecord& record) {
    const auto stat = crash::native::process_stat(read_text(process.proc + "/stat"));
    struct stat exe {};
    struct stat program {};
    struct stat thread {};
    return stat && stat->start_time == process.start_time && stat->state != 'Z' && stat->state != 'X' &&
           ::stat((process.proc + "/exe").c_str(), &exe) == 0 && ::fstat(program_fd, &program) == 0 &&
           exe.st_dev == program.st_dev && exe.st_ino == program.st_ino && record.thread > 0 &&
           ::stat((process.proc + "/task/" + std::to_string(record.thread)).c_str(), &thread) == 0;
}

// The stack pages up to the end mark (or until the crashed process is gone).
void receive_stack(CrashDump& dump) {
    StackPage page;
    for (;;) {
        const ssize_t n = ::recv(channel, &page, sizeof page, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != static_cast<ssize_t>(sizeof page)) {
            return;
        }
        dump.stack[page.address].assign(std::begin(page.bytes), std::end(page.bytes));
    }
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int fail(const char* what) {
    std::fprintf(stderr, "[crash] the companion could not hand the crash over: %s: %s\n", what, std::strerror(errno));
    return 1;
}

int refuse(const char* why) {
    std::fprintf(stderr, "[crash] the companion reports nothing: %s\n", why);
    return 1;
}

// Starts the crashed program again with the dump on descriptor 3, in place of this process.
int hand_over(const CrashDump& dump) {
    const OwnedFd file{::memfd_create("crash-dump", MFD_CLOEXEC)};
    if (file.fd < 0) {
        return fail("memfd_create");
    }
    if (!write_all(file.fd, crash::native::encode(dump)) || ::lseek(file.fd, 0, SEEK_SET) != 0) {
        return fail("writing the dump");
    }
    if (::dup2(file.fd, crash::native::dump_fd) < 0) {
        return fail("dup2");
    }
    ::setenv(crash::native::dump_mark, std::to_string(crash::native::dump_fd).c_str(), 1);
    char name[] = "quillorbant";
    char* argv[] = {name, nullptr};
    ::fexecve(program_fd, argv, environ);
    return fail("starting the program");
}

} // namespace

int main(int argc, char** argv) {
    // Nothing the application left open reaches the program this one may start, nor does the program's file.
    ::close_range(program_fd + 1, ~0U, 0);
    ::fcntl(program_fd, F_SETFD, FD_CLOEXEC);
    const auto serving = served(argc, argv);
    if (!serving) {
        return refuse("it was not told which process it serves");
    }
    std::string session;
    std::chrono::steady_clock::time_point session_at;
    alignas(StackPage) unsigned char buffer[sizeof(StackPage)];
    for (;;) {
        const ssize_t n = ::recv(channel, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return 0; // the application's end has closed: it quit or was killed
        }
        if (buffer[0] == '{') {
            session.assign(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
            session_at = std::chrono::steady_clock::now();
            continue;
        }
        CrashDump dump;
        if (n != static_cast<ssize_t>(sizeof dump.record)) {
            continue;
        }
        std::memcpy(&dump.record, buffer, sizeof dump.record);
        if (dump.record.magic != CrashRecord::expected_magic) {
            continue;
        }
        receive_stack(dump);
        // Read while the crashed process waits, and checked on both sides: its id may be another's by the end.
        const bool before = crashed_in_served(*serving, dump.record);
        dump.maps = read_text(serving->proc + "/maps", crash::native::max_maps_size);
        dump.thread_name = read_text(serving->proc + "/task/" + std::to_string(dump.record.thread) + "/comm");
        const bool after = before && crashed_in_served(*serving, dump.record);
        (void)::send(channel, "k", 1, MSG_NOSIGNAL);
        if (!after || dump.maps.empty()) {
            return refuse("the crashed process is gone or not the one it serves");
        }
        if (!dump.thread_name.empty() && dump.thread_name.back() == '\n') {
            dump.thread_name.pop_back();
        }
        if (!session.empty()) {
            dump.session = session;
            dump.session_age_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - session_at).count();
        }
        return hand_over(dump);
    }
}
