// The crash companion: a small program of its own that the application starts at the beginning of its run,
// connected to it by a socket pair on descriptor 3. While the application runs it only waits, keeping the
// session it was handed: it loads no library, so starting it costs the application's start-up next to nothing.
// On a crash it gathers what the report needs while the crashed process still waits (the stack pages it sends,
// its mappings, the crashed thread's name, the program file itself), lets it go, and starts that program again,
// marked through its environment, to make and send the report from the dump. After a normal quit it just ends.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "crash/native_dump.hpp"

namespace {
using crash::native::CrashDump;
using crash::native::CrashRecord;
using crash::native::StackPage;

constexpr int channel = crash::native::channel_fd;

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

std::string read_text(const std::string& path) {
    const OwnedFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        return {};
    }
    return crash::native::read_to_end(file.fd);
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

// Starts the crashed program again with the dump on descriptor 3, in place of this process.
int hand_over(const CrashDump& dump, int program) {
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
    ::fexecve(program, argv, environ);
    return fail("starting the program");
}

} // namespace

int main() {
    // Nothing the application left open reaches the program this one may start.
    ::close_range(channel + 1, ~0U, 0);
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
        const std::string proc = "/proc/" + std::to_string(::getppid());
        dump.maps = read_text(proc + "/maps");
        dump.thread_name = read_text(proc + "/task/" + std::to_string(dump.record.thread) + "/comm");
        if (!dump.thread_name.empty() && dump.thread_name.back() == '\n') {
            dump.thread_name.pop_back();
        }
        // The crashed build itself, though the file may be replaced once the process has gone.
        const OwnedFd program{::open((proc + "/exe").c_str(), O_RDONLY | O_CLOEXEC)};
        (void)::send(channel, "k", 1, MSG_NOSIGNAL);
        if (program.fd < 0) {
            return fail("opening the program");
        }
        if (!session.empty()) {
            dump.session = session;
            dump.session_age_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - session_at).count();
        }
        return hand_over(dump, program.fd);
    }
}
