#pragma once
// The application that takes the keyboard's input: the client window (the one carrying WM_CLASS) that holds
// the focus. Asked over XCB, whose replies carry errors as values: a window that goes away while it is looked
// at is not an X error that ends the process.

#include <xcb/xcb.h>

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "owned.hpp"
#include "platform/keyboard.hpp"

namespace platform::x11_focus {

using Connection = Owned<xcb_connection_t, xcb_disconnect>;

// A connection to `display` (none: $DISPLAY), or why there is none.
tl::expected<Connection, std::string> connect(const std::optional<std::string>& display);

// The focus window's client, walking up from the focus window (it may be a child of the client) and, where the
// focus is on a window manager's frame or follows the pointer, down to the client inside. Both names empty when
// the focus is on no client.
FocusedWindow focused_client(xcb_connection_t* connection);

} // namespace platform::x11_focus
