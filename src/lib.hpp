#pragma once

namespace quillorbant {

// Starts the application and runs until it quits; returns the process exit code.
int run(int argc, char** argv);

} // namespace quillorbant
