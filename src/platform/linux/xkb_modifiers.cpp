/*
 * Translates between one display's keyboard map and the core's modifier flags. modifier_masks()
 * finds which bits Alt and Control use there, and to_flags() applies those masks to a modifier
 * state. The two KeySets are indexed by key code, so callers can intersect or subtract them.
 */
#include "platform/linux/xkb_modifiers.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "platform/keyboard.hpp"
#include "platform/linux/x11_ptr.hpp"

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
    if (mods & ShiftMask) {
        flags |= shift_flag;
    }
    constexpr unsigned all_modifiers =
        ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
    // With the usual masks, Shift plus Mod4 (0x41) sets shift_flag, and the 0x40 left over sets
    // other_modifier_flag. Lock bits count as other too.
    if (mods & all_modifiers & ~(masks.alt | masks.ctrl | ShiftMask)) {
        flags |= other_modifier_flag;
    }
    return flags;
}

KeySet modifier_keys(Display* display) {
    KeySet keys;
    const x11::ModifierKeymap map(XGetModifierMapping(display));
    if (!map) {
        return keys;
    }
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        if (const KeyCode key = map->modifiermap[i]; key != 0) {
            keys.set(key);
        }
    }
    return keys;
}

KeySet keys_down(Display* display) {
    char down[32] = {};
    XQueryKeymap(display, down);
    KeySet keys;
    for (std::size_t key = 0; key < keys.size(); ++key) {
        // Key code 50 is bit 2 of byte 6.
        if (down[key / 8] & (1 << (key % 8))) {
            keys.set(key);
        }
    }
    return keys;
}

} // namespace platform::xkb
