#include "platform/linux/xkb_modifiers.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "platform/keyboard.hpp"

namespace platform::xkb {

ModifierMasks modifier_masks(Display* display) {
    ModifierMasks masks;
    if (const unsigned alt = XkbKeysymToModifiers(display, XK_Alt_L)) {
        masks.alt = alt;
    }
    if (const unsigned ctrl = XkbKeysymToModifiers(display, XK_Control_L)) {
        masks.ctrl = ctrl;
    }
    return masks;
}

std::uint64_t to_flags(const ModifierMasks& masks, unsigned mods) {
    std::uint64_t flags = 0;
    if (mods & masks.alt) {
        flags |= option_flag;
    }
    if (mods & masks.ctrl) {
        flags |= command_flag;
    }
    return flags;
}

} // namespace platform::xkb
