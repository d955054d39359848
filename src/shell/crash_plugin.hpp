#pragma once
// The crash-report plug-in: the page-side reporter injected into every page ahead of the page's own scripts,
// and the two commands through which it hands the native client the pages' envelopes and breadcrumbs.

#include <cstddef>
#include <string>
#include <string_view>

#include "crash/client.hpp"
#include "shell/shell.hpp"

namespace shell::crash_plugin {

// The largest envelope or breadcrumb a page may hand over, in bytes of its JSON text.
inline constexpr std::size_t max_record_bytes = std::size_t{1} << 20;

// The reporter with its debug switch written in place of the placeholder "__DEBUG__".
std::string page_script(bool debug);

// Registers the reporter and "crash:envelope" {envelope} and "crash:breadcrumb" {breadcrumb}, both answered
// by `client`, the plug-in's own copy of the process's client. Nothing at all when the client is off.
void install(Hooks& hooks, const crash::Client& client);

} // namespace shell::crash_plugin
