#pragma once
// The native crash handler. Before anything else runs, the application forks a companion process of its own
// executable, connected by a socket pair; then it installs handlers for the fatal signals. A handler does only
// async-signal-safe work: it sends the companion the crash record and the stack pages, waits briefly for the
// companion to read the process's mappings, and re-raises the signal. The companion makes the report and sends
// it through its own client; it ends when the application's end of the socket closes, after a normal quit as
// after a crash. Forked rather than started afresh, it shares the application's pages instead of loading the
// program a second time, and it never returns to start-up: it opens no display, starts no hotkey listener,
// loads no model and never starts a companion of its own.

#include <functional>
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

// Forks the companion; call while the process has one thread. In the companion, `companion_client` makes its
// client once there is a crash to report; the companion serves until the application's end closes, and this
// never returns there. The error says why there is no companion; the application then runs without native
// crash reports.
tl::expected<Handler, std::string> start(const std::function<Client()>& companion_client);

// Hands the companion the run's session (so that a crash ends it) and installs the signal handlers. Nothing for
// an inactive handler.
void arm(const Handler& handler, const Client& client);

} // namespace crash::handler
