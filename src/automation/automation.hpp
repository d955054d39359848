#pragma once
// Test hooks of the test build: WebDriver control of the windows ("--automation") and the automation plug-in.
// The application links one of two implementations: plugin.cpp in the test build, absent.cpp in every other,
// so a shipped program carries no test hook at all.

#include <optional>
#include <span>
#include <string>

#include "config/app_context.hpp"
#include "shell/shell.hpp"

namespace automation {

// Whether this build accepts "--automation".
bool available();

// Test runs only: "automation:fault" writes through a null pointer on the main thread, a real SIGSEGV for the
// crash handler; granted to the main window.
// Test runs only: "automation:throw_on_thread" {message} starts a thread of the core's own that throws a
// std::runtime_error with that message; granted to the main window.
// Test runs only: "automation:emit_burst" {event, payload, count} emits `count` events {"seq": i, "text":
// payload} from a thread of the core's own, so that end-to-end tests can watch events cross from a core thread
// into both pages. Granted to the main window; a count above 100,000 is refused.
void add_plugin(shell::Hooks& hooks, app_context::AppContext& context);

// Test runs only: commands that the dispatcher answers after the application's own, granted to the main window
// by add_plugin. "automation_throw" {message} throws a std::runtime_error with that message from its handler.
// None in every other build.
std::span<const shell::Command> commands();

// Test runs only: the crash-report endpoint from QUILLORBANT_TEST_CRASH_ENDPOINT, in place of the build's, so
// that tests send reports to a receiver of their own. None in every other build.
std::optional<std::string> crash_endpoint();

} // namespace automation
