#pragma once
// Test hooks of the test build: WebDriver control of the windows ("--automation") and the automation plug-in.
// The application links one of two implementations: plugin.cpp in the test build, absent.cpp in every other,
// so a shipped program carries no test hook at all.

#include "config/app_context.hpp"
#include "shell/shell.hpp"

namespace automation {

// Whether this build accepts "--automation".
bool available();

// Test runs only: "automation:emit_burst" {event, payload, count} emits `count` events {"seq": i, "text":
// payload} from a thread of the core's own, so that end-to-end tests can watch events cross from a core thread
// into both pages. Granted to the main window; a count above 100,000 is refused.
void add_plugin(shell::Hooks& hooks, app_context::AppContext& context);

} // namespace automation
