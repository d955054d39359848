#pragma once
// Owning pointers for Xlib handles, in the style of glib_ptr.hpp.

#include <X11/Xlib.h>

#include "owned.hpp"

namespace x11 {

// A connection of our own to the X server, closed with the owner.
using Display = Owned<::Display, XCloseDisplay>;
using ModifierKeymap = Owned<XModifierKeymap, XFreeModifiermap>;
// Memory that Xlib allocated and XFree releases.
template <typename T> using Memory = Owned<T, XFree>;

} // namespace x11
