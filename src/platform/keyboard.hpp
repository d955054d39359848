#pragma once
// The hardware modifier state and synthetic paste keystrokes. Implemented with XKB and XTest in
// platform/linux/, and by tests/fakes/fake_keyboard.hpp.

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

namespace platform {

// Modifier flags use one bit layout everywhere in the core, whatever the desktop calls its keys.
inline constexpr std::uint64_t option_flag = 0x80000;   // Alt
inline constexpr std::uint64_t command_flag = 0x100000; // Ctrl

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // The modifiers held on the keyboard right now, as option_flag and command_flag bits.
    virtual tl::expected<std::uint64_t, std::string> modifier_flags() = 0;
    // Synthetic key-ups for every modifier key still held, so that a keystroke that follows carries no others.
    virtual tl::expected<void, std::string> release_modifiers() = 0;
    // Half of the paste keystroke: Ctrl then V down, or V then Ctrl up.
    virtual tl::expected<void, std::string> post_paste_key(bool down) = 0;
};

} // namespace platform
