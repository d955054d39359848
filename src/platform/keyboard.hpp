#pragma once
// The hardware modifier state, the window that takes the keyboard's input and synthetic paste keystrokes.
// Implemented with XKB and XTest in platform/linux/, and by tests/fakes/fake_keyboard.hpp.

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace platform {

// Modifier flags use one bit layout everywhere in the core, whatever the desktop calls its keys. Names and bits
// are macOS's, as the logs print them: its Option and Command keys stand for Alt and Ctrl here.
inline constexpr std::uint64_t shift_flag = 0x20000;
inline constexpr std::uint64_t option_flag = 0x80000;   // Alt
inline constexpr std::uint64_t command_flag = 0x100000; // Ctrl
// Any other modifier key held: Super, AltGr, Meta, Hyper, or a lock key kept down.
inline constexpr std::uint64_t other_modifier_flag = 0x1000000;

// The keystrokes that paste in one application or another; which one applies is paste::target_for's decision.
enum class PasteChord {
    CtrlV,       // most toolkits: CLIPBOARD
    CtrlShiftV,  // terminal emulators: CLIPBOARD
    ShiftInsert, // the xterm family: PRIMARY
};

// The client window that holds the focus: the two names of its WM_CLASS (both empty when the focus is on no
// client window) and its process, when that runs on this host (its _NET_WM_PID, with WM_CLIENT_MACHINE naming
// this host; a pid of another machine means nothing here).
struct FocusedWindow {
    std::string instance;
    std::string class_name;
    std::optional<std::int32_t> local_pid;
    bool operator==(const FocusedWindow&) const = default;
};

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // The modifier keys held on the keyboard right now, as the flags above.
    virtual tl::expected<std::uint64_t, std::string> modifier_flags() = 0;
    // Whether a key that is not a modifier is held right now.
    virtual tl::expected<bool, std::string> other_key_down() = 0;
    // Synthetic key-ups for every modifier key still held, so that a keystroke that follows carries no others.
    // Keys held on a physical keyboard may stay down: the server releases only what synthetic input pressed.
    virtual tl::expected<void, std::string> release_modifiers() = 0;
    // The client window that holds the keyboard focus, found from the focus window up.
    virtual tl::expected<FocusedWindow, std::string> focused_window() = 0;
    // Half of a paste keystroke: its modifiers then its key down, or its key then its modifiers up.
    virtual tl::expected<void, std::string> post_paste_key(PasteChord chord, bool down) = 0;
};

} // namespace platform
