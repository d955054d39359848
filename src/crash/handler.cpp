#include "crash/handler.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

namespace crash::handler {
namespace {
using json_io::Json;
using native::CrashRecord;

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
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

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The report of one crash: the stack pages up to the end mark, then the parent's mappings and the thread's
// name, read while the parent still waits, then the answer that lets it go.
void report_crash(const Client& client, int fd, const CrashRecord& record) {
    native::StackCopy stack;
    native::StackPage page;
    for (;;) {
        const ssize_t n = ::recv(fd, &page, sizeof page, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != static_cast<ssize_t>(sizeof page)) {
            break; // the end mark, or the parent is gone
        }
        stack[page.address].assign(std::begin(page.bytes), std::end(page.bytes));
    }
    const std::string proc = fmt::format("/proc/{}", ::getppid());
    const std::string maps = read_text(proc + "/maps");
    std::string thread_name = read_text(fmt::format("{}/task/{}/comm", proc, record.thread));
    if (!thread_name.empty() && thread_name.back() == '\n') {
        thread_name.pop_back();
    }
    (void)::send(fd, "k", 1, MSG_NOSIGNAL);
    const auto mappings = native::mappings_of(maps);
    client.capture_event(native::crash_event(record, thread_name, native::scan_stack(record, stack, mappings),
                                             native::modules_of(mappings)));
}

// The companion's work: the session first, then at most one crash; when the application's end closes, what is
// queued goes within the shutdown timeout and the process ends. Its client is made only for a crash: until then
// the companion only waits, taking no processor time and no memory of its own while the application runs.
[[noreturn]] void serve(const std::function<Client()>& make_client, int fd) {
    std::optional<Client> client;
    std::optional<Json> session;
    std::chrono::steady_clock::time_point session_at; // when the session came, its duration then
    alignas(CrashRecord) unsigned char buffer[sizeof(native::StackPage)];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break; // the parent's end has closed: it quit, crashed or was killed
        }
        if (buffer[0] == '{') {
            const std::string_view text(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
            if (auto parsed = json_io::parse(text, json_io::Duplicates::Allow)) {
                session = std::move(*parsed);
                session_at = std::chrono::steady_clock::now();
            }
            continue;
        }
        CrashRecord record;
        if (!client && n == static_cast<ssize_t>(sizeof record)) {
            std::memcpy(&record, buffer, sizeof record);
            if (record.magic == CrashRecord::expected_magic) {
                client = make_client();
                if (session) { // an object: its text began with '{'
                    const auto since = std::chrono::duration<double>(std::chrono::steady_clock::now() - session_at);
                    (*session)["duration"] = json_io::f64_field(*session, "duration").value_or(0.0) + since.count();
                    client->continue_session(std::move(*session));
                }
                report_crash(*client, fd, record);
            }
        }
    }
    if (client) {
        client->close();
    }
    std::fflush(stderr);
    ::_exit(0);
}

} // namespace

tl::expected<Handler, std::string> start(const std::function<Client()>& companion_client) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        return tl::unexpected(errors::IoError::from_errno(errno).text());
    }
    FileDescriptor ours(fds[0]);
    FileDescriptor theirs(fds[1]);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return tl::unexpected(errors::IoError::from_errno(errno).text());
    }
    if (pid == 0) {
        ours = FileDescriptor();
        serve(companion_client, theirs.get());
    }
    // A crashed process never blocks on the companion: a full or dead socket fails the send instead.
    ::fcntl(ours.get(), F_SETFL, O_NONBLOCK);
    return Handler{std::move(ours), pid};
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

} // namespace crash::handler
