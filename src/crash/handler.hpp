#pragma once
// The native crash handler. Right after its crash-report client, before any other step of start-up, the
// application starts its companion, a small program of its own (crash/companion), connected by a socket pair;
// then it installs handlers for the fatal signals. A handler does only async-signal-safe work: it sends the
// companion the crash record and the stack pages, waits briefly for the companion to read the process's
// mappings, and re-raises the signal. The companion then starts the program's own executable again (the file
// this process opened for it at start, and only when the crash is this process's own and it still waits),
// marked through its environment, with the crash's dump; in that process start-up goes no further than its crash-report
// client, which sends the report. The companion ends when the application's end of the socket closes after a
// normal quit. It is spawned rather than forked so that it copies nothing of the application's address space,
// and it loads no library: it shows no window, starts no hotkey listener and loads no model.

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>
#include <tl/expected.hpp>

#include "crash/client.hpp"
#include "file_descriptor.hpp"

namespace crash::handler {

// The application's side: its end of the socket and the companion's process id; inactive when reporting is
// off. Kept for the whole run; the signal handlers use the socket until the process ends.
struct Handler {
    FileDescriptor channel;
    pid_t companion = -1;
};

// Starts the companion, found beside the program as it is installed, and tells it this process (its id and start
// time) and this program (an open descriptor of the file). The error says why there is none; the application then
// runs without native crash reports.
tl::expected<Handler, std::string> start();
// The same with the companion at `companion`.
tl::expected<Handler, std::string> start(const std::filesystem::path& companion);

// Hands the companion the run's session (so that a crash ends it) and installs the signal handlers. Nothing for
// an inactive handler.
void arm(const Handler& handler, const Client& client);

// The descriptor of the crash dump when the companion started this process to report a crash; the mark is
// taken out of the environment.
std::optional<int> dump_descriptor();

// Sends the report of the dumped crash through `client`, with the run's session ended as crashed, within the
// client's shutdown timeout, and ends the process: with 0, or with 1 and a log line, sending nothing, when the
// descriptor holds no dump that can be reported.
[[noreturn]] void report_dump(int fd, const Client& client);

} // namespace crash::handler
