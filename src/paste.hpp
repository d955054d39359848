#pragma once
// Delivering a transcript to the focused application: the clipboard takes the text, then a synthetic keystroke
// pastes it, with `xdotool` as the fallback when the synthetic keystroke cannot be made. The keystroke is the
// focused application's own paste chord (Ctrl+V, Ctrl+Shift+V in terminals, Shift+Insert in the xterm family),
// chosen from its WM_CLASS. Main thread only; commands::recording::paste_on_main_thread brings the work there.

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
inline constexpr std::chrono::milliseconds fallback_wait{5000};

using platform::PasteChord;

// The chord that pastes in the application of this class: the one table of applications whose chord is not
// Ctrl+V, matched without regard to case on the instance or the class name.
PasteChord chord_for(const platform::WindowClass& window);

// "Ctrl+V", "Ctrl+Shift+V" or "Shift+Insert".
std::string_view chord_name(PasteChord chord);

// The modifier flags the chord itself holds down.
std::uint64_t chord_flags(PasteChord chord);

// Whether the chord pastes the PRIMARY selection, which then has to hold the text as well.
bool pastes_primary(PasteChord chord);

// The fallback's whole command line for the chord; the text itself never appears on one.
std::vector<std::string> fallback_argv(PasteChord chord);

// Replaces the clipboard's contents with `text`, and PRIMARY's too when asked. Failures are of kind Paste.
Result<void> write_clipboard(platform::Clipboard& clipboard, std::string_view text, bool also_primary = false);

// One half of the paste keystroke, carrying the chord's modifiers alone.
Result<void> post_key_v(platform::Keyboard& keyboard, PasteChord chord, bool down);

// Waits (at most 1 s) until Alt and Ctrl are up, releases every modifier still held, then presses the chord;
// when the key-down cannot be made, runs the fallback and waits for it at most 5 s. A modifier that stays held
// beyond the chord's own (a physical key that synthetic input cannot release) would turn the chord into another
// shortcut: nothing is pressed then, and the failure says so.
Result<void> send_cmd_v(platform::Keyboard& keyboard, platform::ProcessLauncher& launcher,
                        PasteChord chord = PasteChord::CtrlV);

// The whole paste of `text` into the focused application: its chord, the clipboard (and PRIMARY where the chord
// reads it), then the keystroke.
Result<void> paste_text(platform::Clipboard& clipboard, platform::Keyboard& keyboard,
                        platform::ProcessLauncher& launcher, std::string_view text);

} // namespace paste
