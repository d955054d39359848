#pragma once
// Quitting the application on request: the last text this process put on the clipboard is handed to the
// desktop's clipboard manager first, so that it can still be pasted after the process has gone.

#include <chrono>

namespace shell {

// How long quitting waits at most for the clipboard manager to take the text.
inline constexpr std::chrono::milliseconds clipboard_keep_wait{300};

// Hands the clipboard over (when this process owns it and a manager runs), then ends the process with `code`.
// Main thread only.
[[noreturn]] void quit(int code);

} // namespace shell
