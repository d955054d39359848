#pragma once
// The core's modifier layout (platform/keyboard.hpp) for the modifier bits of one display's keyboard map, and
// the keys that map binds to modifiers.

#include <X11/Xlib.h>

#include <bitset>
#include <cstdint>

namespace platform::xkb {

struct ModifierMasks {
    unsigned alt = Mod1Mask;
    unsigned ctrl = ControlMask;
};

// The bits Alt and Control set on this display; the usual ones where the map does not say.
ModifierMasks modifier_masks(Display* display);

// `mods` (an XKB modifier state) as shift_flag, option_flag, command_flag and other_modifier_flag bits.
std::uint64_t to_flags(const ModifierMasks& masks, unsigned mods);

// Key codes, one bit each, as XQueryKeymap reports key states.
using KeySet = std::bitset<256>;

// The keys bound to a modifier on this display (Shift, Ctrl, Alt, Super, AltGr, the lock keys).
KeySet modifier_keys(Display* display);

// XQueryKeymap's answer as a set.
KeySet keys_down(Display* display);

} // namespace platform::xkb
