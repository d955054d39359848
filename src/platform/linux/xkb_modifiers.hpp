#pragma once
// The core's modifier layout (option_flag, command_flag) for the modifier bits of one display's keyboard map.

#include <X11/Xlib.h>

#include <cstdint>

namespace platform::xkb {

struct ModifierMasks {
    unsigned alt = Mod1Mask;
    unsigned ctrl = ControlMask;
};

// The bits Alt and Control set on this display; the usual ones where the map does not say.
ModifierMasks modifier_masks(Display* display);

// `mods` (an XKB modifier state) as option_flag and command_flag bits; every other modifier is left out.
std::uint64_t to_flags(const ModifierMasks& masks, unsigned mods);

} // namespace platform::xkb
