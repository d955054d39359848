#pragma once
// The crash-report plug-in: the page-side reporter, and the two commands through which it hands the native
// client the pages' envelopes and breadcrumbs. The reporter's set-up would hold up the windows' first paint:
// every page gets a small watcher ahead of its own scripts instead, which hands the page's console, click and
// key breadcrumbs over, keeps its errors, and loads the reporter (served at `reporter_path`) a while after the
// page has loaded, or at its first error; the reporter takes the errors over.

#include <cstddef>
#include <string>
#include <string_view>

#include "crash/client.hpp"
#include "shell/shell.hpp"

namespace shell::crash_plugin {

// Where the pages' watcher loads the reporter from (ui/src/crash/watcher.ts names it too).
inline constexpr std::string_view reporter_path = "/crash-reporter.js";

// The largest envelope or breadcrumb a page may hand over, in bytes of its JSON text.
inline constexpr std::size_t max_record_bytes = std::size_t{1} << 20;

// The reporter with its debug switch written in place of the placeholder "__DEBUG__".
std::string page_script(bool debug);

// Registers the watcher, the reporter and "crash:envelope" {envelope} and "crash:breadcrumb" {breadcrumb}, both
// answered by `client`, the plug-in's own copy of the process's client. Nothing at all when the client is off.
void install(Hooks& hooks, const crash::Client& client);

} // namespace shell::crash_plugin
