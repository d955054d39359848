#pragma once
// The native crash handler. The application starts a companion process from its own executable, marked
// through its environment and connected by a socket pair, and installs handlers for the fatal signals. A
// handler does only async-signal-safe work: it sends the companion the crash record and the stack pages,
// waits briefly for the companion to read the process's mappings, and re-raises the signal. The companion
// makes the report and sends it through its own client; it ends when the application's end of the socket
// closes, after a normal quit as after a crash.

#include <optional>
#include <string>

#include <sys/types.h>
#include <tl/expected.hpp>

#include "crash/client.hpp"
#include "file_descriptor.hpp"

namespace crash::handler {

// Set in the companion's environment to the number of its end of the socket.
inline constexpr const char* companion_variable = "QUILLORBANT_CRASH_COMPANION";

// Before anything else the application sends the companion its session (JSON text, one message).
// The application's side: its end of the socket and the companion's process id. Inactive when reporting is
// off. Kept for the whole run; the signal handlers use the socket until the process ends.
struct Handler {
    FileDescriptor channel;
    pid_t companion = -1;
};

// Starts the companion and installs the signal handlers; nothing at all when the client is off. The error says
// why there is no companion, and the application then runs without native crash reports.
tl::expected<Handler, std::string> start(const Client& client);

// Whether this process was started as a companion.
bool is_companion();

// The companion's work: serves the application that started it until its end of the socket closes, then
// sends what is queued within the shutdown timeout and ends the process. It never starts a companion, opens
// no display and loads no model. A process marked as a companion whose socket does not lead to its parent
// ends at once.
[[noreturn]] void serve(const Client& client);

} // namespace crash::handler
