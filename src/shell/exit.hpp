#pragma once
// How the process ends: quitting and fatal failures both flush standard error and leave with _exit, so that
// nothing of the program's own (static destructors, other threads' work) runs after the decision.

#include <functional>
#include <string_view>

namespace shell {

inline constexpr int exit_fatal = 101;
// Started in a way this build does not support.
inline constexpr int exit_usage = 2;

[[noreturn]] void exit_process(int code);

// Writes "[quillorbant] fatal: <message>", reports it through the crash-report client (within its shutdown
// timeout) and ends the process with code 101.
[[noreturn]] void fatal(std::string_view message);

// Runs `body` on the main thread; whatever it throws is a fatal failure of the application.
void run_or_die(std::string_view what, const std::function<void()>& body) noexcept;

} // namespace shell
