#include "crash/handler.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <fmt/format.h>

#include "crash/native_report.hpp"
#include "errors.hpp"
#include "log.hpp"
#include "spawn_objects.hpp"

namespace crash::handler {
namespace {
using native::CrashRecord;

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
// Where the companion lies, relative to the program's directory.
constexpr const char* companion_from_bin = QUILLORBANT_CRASH_COMPANION_FROM_BIN;
// How long a crashed process waits for the companion to have read its mappings.
constexpr int companion_wait_ms = 5000;

// Set before the handlers are installed and never changed: all a handler reads.
int handler_channel = -1;
std::atomic<bool> reporting{false};
struct sigaction previous_actions[NSIG];
alignas(16) unsigned char alternate_stack[64 * 1024];

std::uint64_t context_register(const void* context, bool stack_pointer) {
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uint64_t>(uc->uc_mcontext.gregs[stack_pointer ? REG_RSP : REG_RIP]);
#elif defined(__aarch64__)
    return stack_pointer ? uc->uc_mcontext.sp : uc->uc_mcontext.pc;
#else
    (void)uc;
    (void)stack_pointer;
    return 0;
#endif
}

// Async-signal-safe only: sends, poll, read, sigaction, tgkill. The stack pages go straight from the stack
// into sendmsg, which refuses a page that is not mapped (EFAULT) instead of faulting.
void on_fatal_signal(int signal, siginfo_t* info, void* context) {
    if (!reporting.exchange(true)) {
        CrashRecord record;
        record.signal = signal;
        record.code = info->si_code;
        record.thread = static_cast<std::int32_t>(::syscall(SYS_gettid));
        record.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        record.pc = context_register(context, false);
        record.sp = context_register(context, true);
        (void)::send(handler_channel, &record, sizeof record, MSG_NOSIGNAL);
        const std::uint64_t base = record.sp & ~std::uint64_t{native::stack_page_size - 1};
        bool sent_any = false;
        for (std::size_t i = 0; record.sp != 0 && i < native::max_stack_pages; ++i) {
            std::uint64_t address = base + i * native::stack_page_size;
            // NOLINTNEXTLINE(performance-no-int-to-ptr): the page is named by the stack pointer's value
            iovec parts[2] = {{&address, sizeof address}, {reinterpret_cast<void*>(address), native::stack_page_size}};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = 2;
            if (::sendmsg(handler_channel, &message, MSG_NOSIGNAL) >= 0) {
                sent_any = true;
            } else if (sent_any) {
                break; // the top of the stack
            }
        }
        const std::uint64_t end = 0;
        (void)::send(handler_channel, &end, sizeof end, MSG_NOSIGNAL);
        pollfd answer{handler_channel, POLLIN, 0};
        if (::poll(&answer, 1, companion_wait_ms) > 0) {
            char ack = 0;
            (void)::read(handler_channel, &ack, 1);
        }
    } else {
        // Another thread is reporting, and it ends the process.
        timespec pause{companion_wait_ms / 1000 + 1, 0};
        ::nanosleep(&pause, nullptr);
    }
    ::sigaction(signal, &previous_actions[signal], nullptr);
    if (info->si_code <= 0) {
        // Sent rather than raised by a fault: send it again, for the restored action once this returns. A
        // fault repeats by itself.
        (void)::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), signal);
    }
}

void install_signal_handlers() {
    stack_t alternate{};
    alternate.ss_sp = alternate_stack;
    alternate.ss_size = sizeof alternate_stack;
    ::sigaltstack(&alternate, nullptr); // the main thread's, for a stack that has run out
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : fatal_signals) {
        ::sigaction(signal, &action, &previous_actions[signal]);
    }
}

// The dump as the companion hands it over. Anyone who can start the program can put anything on the
// descriptor, so every way it can be wrong is an error, never a hang or a crash of its own: only a regular file
// of a dump's size is read, and the mappings must parse and name regular files as the code they map.
tl::expected<native::CrashDump, std::string> read_dump(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return tl::unexpected(errors::IoError::from_errno(errno).text());
    }
    if (!S_ISREG(st.st_mode)) {
        return tl::unexpected(std::string("it is not a regular file"));
    }
    const auto bytes = static_cast<std::uint64_t>(st.st_size) <= native::max_dump_size
                           ? native::read_at_most(fd, native::max_dump_size)
                           : std::nullopt;
    if (!bytes) {
        return tl::unexpected(fmt::format("it is not a file of at most {} bytes", native::max_dump_size));
    }
    auto dump = native::decode(*bytes);
    if (!dump) {
        return tl::unexpected(std::string("it is not one whole dump"));
    }
    return std::move(*dump);
}

// The fatal event of the dump on `fd`, with the crashed run's session handed to `client`.
tl::expected<json_io::Json, std::string> report_of(int fd, const Client& client) {
    const auto dump = read_dump(fd);
    if (!dump) {
        return tl::unexpected(dump.error());
    }
    const auto mappings = native::mappings_of(dump->maps);
    if (!mappings) {
        return tl::unexpected(mappings.error());
    }
    for (const auto& m : *mappings) {
        // Nothing that is not a regular file is opened; a process maps code from nothing else.
        struct stat st {};
        if (m.executable && ::stat(m.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            return tl::unexpected(std::string("a file its code is mapped from is not a regular file"));
        }
    }
    if (!dump->session.empty()) {
        if (auto session = json_io::parse(dump->session, json_io::Duplicates::Allow); session && session->is_object()) {
            // Its duration up to the crash, though it was handed over at start.
            (*session)["duration"] = json_io::f64_field(*session, "duration").value_or(0.0) + dump->session_age_s;
            client.continue_session(std::move(*session));
        }
    }
    return native::crash_event(dump->record, dump->thread_name,
                               native::scan_stack(dump->record, dump->stack, *mappings), native::modules_of(*mappings));
}

} // namespace

tl::expected<Handler, std::string> start() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return tl::unexpected("cannot read the program's own path: " + error.message());
    }
    return start((program.parent_path() / companion_from_bin).lexically_normal());
}

tl::expected<Handler, std::string> start(const std::filesystem::path& companion) {
    // The companion is told now which process it serves and which program to start for its crash: by the time a
    // crash is handed over the crashed process may be gone, its id another's, and the companion's parent the
    // reaper. Each descriptor is moved above those the companion is given, so that no dup2 overwrites another.
    const auto above_given = [](int fd) {
        return FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, native::program_fd + 1));
    };
    auto opened = FileDescriptor::open("/proc/self/exe", O_RDONLY);
    if (!opened) {
        return tl::unexpected("cannot open the program's own file: " + opened.error().text());
    }
    const FileDescriptor program = above_given(opened->get());
    const auto self = FileDescriptor::open("/proc/self/stat", O_RDONLY);
    const auto stat_text = self ? native::read_at_most(self->get(), 4096) : std::nullopt;
    const auto stat = stat_text ? native::process_stat(*stat_text) : std::nullopt;
    if (!program.valid() || !stat) {
        return tl::unexpected(std::string("cannot tell the companion which process it serves"));
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        return tl::unexpected(errors::IoError::from_errno(errno).text());
    }
    FileDescriptor ours(fds[0]);
    const FileDescriptor pair_end(fds[1]);
    const FileDescriptor theirs = above_given(pair_end.get());
    if (!theirs.valid()) {
        return tl::unexpected(errors::IoError::from_errno(errno).text());
    }
    SpawnFileActions files;
    posix_spawn_file_actions_adddup2(&files.value, theirs.get(), native::channel_fd);
    posix_spawn_file_actions_adddup2(&files.value, program.get(), native::program_fd);
    std::string name = "crash-companion";
    std::string pid = std::to_string(::getpid());
    std::string started = std::to_string(stat->start_time);
    char* argv[] = {name.data(), pid.data(), started.data(), nullptr};
    pid_t companion_pid = -1;
    if (const int failed = ::posix_spawn(&companion_pid, companion.c_str(), &files.value, nullptr, argv, environ)) {
        return tl::unexpected(fmt::format("the crash companion {} cannot start: {}", companion.string(),
                                          errors::IoError::from_errno(failed).text()));
    }
    // A crashed process never blocks on the companion: a full or dead socket fails the send instead.
    ::fcntl(ours.get(), F_SETFL, O_NONBLOCK);
    return Handler{std::move(ours), companion_pid};
}

void arm(const Handler& handler, const Client& client) {
    if (!handler.channel.valid()) {
        return;
    }
    // The companion goes on with this run's session, so that a crash ends it.
    if (auto session = client.session()) {
        const std::string text = json_io::dump_compact(*session);
        (void)::send(handler.channel.get(), text.data(), text.size(), MSG_NOSIGNAL);
    }
    handler_channel = handler.channel.get();
    install_signal_handlers();
}

std::optional<int> dump_descriptor() {
    const char* mark = std::getenv(native::dump_mark);
    if (!mark || mark != std::to_string(native::dump_fd)) {
        return std::nullopt;
    }
    ::unsetenv(native::dump_mark);
    return native::dump_fd;
}

void report_dump(int fd, const Client& client) {
    // Started from an open file, the process would be named after its descriptor's number.
    ::prctl(PR_SET_NAME, "quillorbant");
    const FileDescriptor file(fd);
    auto event = report_of(file.get(), client);
    if (!event) {
        logging::line("crash", "the crash dump on descriptor {} cannot be reported: {}", fd, event.error());
        std::fflush(stderr);
        ::_exit(1);
    }
    client.capture_event(std::move(*event));
    client.close();
    std::fflush(stderr);
    ::_exit(0);
}

} // namespace crash::handler
