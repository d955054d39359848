#pragma once
// Delivering a transcript to the focused application: the clipboard takes the text, then a synthetic Ctrl+V
// pastes it, with `xdotool` as the fallback when the synthetic keystroke cannot be made. Main thread only;
// commands::recording::paste_on_main_thread brings the work there from other threads.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "platform/clipboard.hpp"
#include "platform/keyboard.hpp"
#include "platform/process_launcher.hpp"

namespace paste {

inline constexpr std::uint64_t hotkey_flags = platform::option_flag | platform::command_flag;
inline constexpr std::chrono::milliseconds modifier_wait{1000};
inline constexpr std::chrono::milliseconds modifier_poll{10};
inline constexpr std::chrono::milliseconds settle_pause{40};
inline constexpr std::chrono::milliseconds fallback_wait{5000};

// The fallback's whole command line; the text itself never appears on one.
const std::vector<std::string>& fallback_argv();

// Replaces the clipboard's contents with `text`. Failures are of kind Paste.
Result<void> write_clipboard(platform::Clipboard& clipboard, std::string_view text);

// One half of the paste keystroke, carrying Ctrl alone.
Result<void> post_key_v(platform::Keyboard& keyboard, bool down);

// Waits (at most 1 s) until Alt and Ctrl are up, then presses Ctrl+V; when the key-down cannot be made,
// runs the fallback and waits for it at most 5 s.
Result<void> send_cmd_v(platform::Keyboard& keyboard, platform::ProcessLauncher& launcher);

} // namespace paste
