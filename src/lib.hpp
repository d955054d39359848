#pragma once
// Start-up and the command table.

#include <span>

#include "shell/command.hpp"

namespace quillorbant {

// Starts the application and hands the main thread to the event loop; the process ends from there (0 on
// quit, 101 on a fatal failure). A test build accepts "--automation".
[[noreturn]] void run(int argc, char** argv);

// Every command the pages may invoke, by name.
std::span<const shell::Command> command_table();

// Answers one request: true when the name is in the table (the request is, or will be, answered exactly
// once); false for an unknown name, which is left unanswered. Synchronous commands run on the calling (main)
// thread, asynchronous ones as tasks of the runtime.
bool dispatch_command(shell::CommandRequest request);

} // namespace quillorbant
