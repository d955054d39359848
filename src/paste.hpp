#pragma once
// Delivering a transcript to the focused application: the clipboard takes the text, then a synthetic keystroke
// pastes it, with `xdotool` as the fallback when the synthetic keystroke cannot be made. The keystroke is the
// focused application's own paste chord (Ctrl+V; Ctrl+Shift+V in terminals; Shift+Insert in the xterm family and
// Emacs), chosen from its WM_CLASS and, for a window named in no table, from what its process is: a terminal
// emulator holds a pseudo-terminal master. Only the clipboard write and the keystroke run on the main thread,
// as steps handed to it; the wait for the hotkey's release runs on the calling thread, so that the main loop
// answers the target's request for the text while the paste is under way.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "platform/desktop.hpp"

namespace paste {

inline constexpr std::uint64_t hotkey_flags = platform::option_flag | platform::command_flag;
inline constexpr std::chrono::milliseconds modifier_wait{1000};
inline constexpr std::chrono::milliseconds modifier_poll{10};
inline constexpr std::chrono::milliseconds fallback_wait{5000};

using platform::PasteChord;

// Where the text goes: the chord that pastes there, whether it is a terminal (where a line break is Enter), and
// how that was found, for the log: "table", "terminal: ..." or "default...".
struct Target {
    PasteChord chord = PasteChord::CtrlV;
    bool terminal = false;
    std::string how = "default";
    bool operator==(const Target&) const = default;
};

// The one table of applications whose chord is not Ctrl+V, matched without regard to case on the instance or
// the class name; beyond it, a window whose local process holds a pseudo-terminal master is a terminal.
Target target_for(const platform::FocusedWindow& window, platform::ProcessTable& processes);

// The text as it may go into a terminal: the program there may not read bracketed paste, so a line break would
// run what stands before it. Each run of line breaks and other control characters, with the blanks around it,
// becomes one space, and at either end of the text it goes.
std::string for_terminal(std::string_view text);

// "Ctrl+V", "Ctrl+Shift+V" or "Shift+Insert".
std::string_view chord_name(PasteChord chord);

// The modifier flags the chord itself holds down.
std::uint64_t chord_flags(PasteChord chord);

// Whether the chord pastes the PRIMARY selection, which then has to hold the text as well.
bool pastes_primary(PasteChord chord);

// The fallback's whole command line for the chord; the text itself never appears on one.
std::vector<std::string> fallback_argv(PasteChord chord);

// Runs `step` on the main thread and returns once it has run there, or with an error when the main thread
// dropped it unrun. The calling thread waits meanwhile.
using OnMainThread = std::function<Result<void>(const std::function<void()>& step)>;

// Runs the step right here, for a caller that is the main thread itself.
Result<void> run_here(const std::function<void()>& step);

// Replaces the clipboard's contents with `text`, and PRIMARY's too when asked. Failures are of kind Paste.
// Main thread.
Result<void> write_clipboard(platform::Clipboard& clipboard, std::string_view text, bool also_primary = false);

// One half of the paste keystroke, carrying the chord's modifiers alone. Main thread. Its name, like send_cmd_v's,
// keeps macOS's Command+V: the chord is whichever of Ctrl+V, Ctrl+Shift+V and Shift+Insert pastes in the target.
Result<void> post_key_v(platform::Keyboard& keyboard, PasteChord chord, bool down);

// Reads the modifiers every 10 ms until Alt and Ctrl are up (then waits 40 ms more, for the target to handle
// their key-ups) or 1 s has passed; the flags last read. Any thread.
std::uint64_t wait_for_hotkey_release(platform::Keyboard& keyboard);

// Waits for the hotkey's release, then, on the main thread, releases every modifier still held and presses the
// chord; when the key-down cannot be made, runs the fallback here and waits for it at most 5 s. A modifier that
// stays held beyond the chord's own (a physical key that synthetic input cannot release) would turn the chord
// into another shortcut: nothing is pressed then, and the failure says so.
Result<void> send_cmd_v(platform::Keyboard& keyboard, platform::ProcessLauncher& launcher,
                        PasteChord chord = PasteChord::CtrlV, const OnMainThread& on_main = run_here);

// The whole paste of `text` into the focused application: its target, the clipboard (and PRIMARY where the
// chord reads it) on the main thread, then the keystroke. The calling thread waits for each main-thread step.
Result<void> paste_text(const platform::Desktop& desktop, std::string_view text,
                        const OnMainThread& on_main = run_here);

} // namespace paste
