/*
 * Reads modifier and key state, finds the focused client and sends paste chords on an X display.
 * Each public call takes mutex_ and then goes through connection(), which opens the display once
 * and hands back the same Connection from then on; a failure to open becomes the call's own error
 * text. State queries and fake key events share one Xlib display, while the focus lookup has an
 * XCB connection beside it. Keys pressed by post_paste_key stay down until a second call, with
 * `down` false, lets them go.
 */
#include "platform/linux/x11_keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/x11_focus.hpp"
#include "platform/linux/x11_ptr.hpp"
#include "platform/linux/xkb_modifiers.hpp"

namespace platform {

// Two links to the same display, with what was read from it at opening. The key codes belong to
// that display's keyboard map. 0 is not a valid key code, and connection() refuses to keep a
// Connection in which one of the four is still 0.
struct X11Keyboard::Connection {
    x11::Display display;
    x11_focus::Connection focus;
    xkb::ModifierMasks masks;
    KeyCode ctrl_key = 0;
    KeyCode shift_key = 0;
    KeyCode v_key = 0;
    KeyCode insert_key = 0;
};

namespace {

// `name` may be null, when no display was given and DISPLAY is unset; the message then shows an
// empty quoted name.
std::string open_failure(int reason, const char* name) {
    switch (reason) {
    case XkbOD_NonXkbServer:
        return "the display has no XKB extension";
    case XkbOD_BadServerVersion:
    case XkbOD_BadLibraryVersion:
        return "the display's XKB version is not supported";
    default:
        return fmt::format("cannot open display {:?}", name ? name : "");
    }
}

} // namespace

X11Keyboard::X11Keyboard(std::optional<std::string> display) : display_name_(std::move(display)) {}

X11Keyboard::~X11Keyboard() = default;

tl::expected<X11Keyboard::Connection*, std::string> X11Keyboard::connection() {
    if (connection_) {
        return connection_.get();
    }
    const char* name = display_name_ ? display_name_->c_str() : std::getenv("DISPLAY");
    int event = 0, error = 0, reason = 0;
    int major = XkbMajorVersion, minor = XkbMinorVersion;
    // Everything is gathered in a local and moved to connection_ only at the end, so an early
    // return closes what was opened and the next call starts afresh.
    auto opened = std::make_unique<Connection>();
    // A null name leaves the lookup of DISPLAY to Xlib; `name` serves the error message only.
    opened->display.reset(
        XkbOpenDisplay(display_name_ ? display_name_->c_str() : nullptr, &event, &error, &major, &minor, &reason));
    if (!opened->display) {
        return tl::unexpected(open_failure(reason, name));
    }
    Display* display = opened->display.get();
    int test_event = 0, test_error = 0, test_major = 0, test_minor = 0;
    if (!XTestQueryExtension(display, &test_event, &test_error, &test_major, &test_minor)) {
        return tl::unexpected(std::string("the display has no XTEST extension"));
    }
    // Modifier bits depend on the keyboard map; the core sees them in its own layout.
    opened->masks = xkb::modifier_masks(display);
    opened->ctrl_key = XKeysymToKeycode(display, XK_Control_L);
    opened->shift_key = XKeysymToKeycode(display, XK_Shift_L);
    opened->v_key = XKeysymToKeycode(display, XK_v);
    opened->insert_key = XKeysymToKeycode(display, XK_Insert);
    if (opened->ctrl_key == 0 || opened->shift_key == 0 || opened->v_key == 0 || opened->insert_key == 0) {
        return tl::unexpected(std::string("the keyboard map has no key for Control, Shift, V or Insert"));
    }
    auto focus = x11_focus::connect(display_name_);
    if (!focus) {
        return tl::unexpected(focus.error());
    }
    opened->focus = std::move(*focus);
    connection_ = std::move(opened);
    return connection_.get();
}

bool X11Keyboard::available() {
    std::lock_guard guard(mutex_);
    return connection().has_value();
}

tl::expected<std::uint64_t, std::string> X11Keyboard::modifier_flags() {
    std::lock_guard guard(mutex_);
    auto conn = connection();
    if (!conn) {
        return tl::unexpected(conn.error());
    }
    XkbStateRec state{};
    if (XkbGetState((*conn)->display.get(), XkbUseCoreKbd, &state) != Success) {
        return tl::unexpected(std::string("XkbGetState failed"));
    }
    return xkb::to_flags((*conn)->masks, state.base_mods); // keys that are down, not latched or locked ones
}

tl::expected<bool, std::string> X11Keyboard::other_key_down() {
    std::lock_guard guard(mutex_);
    auto conn = connection();
    if (!conn) {
        return tl::unexpected(conn.error());
    }
    Display* display = (*conn)->display.get();
    // With Ctrl and V held, taking away the modifier keys leaves V and the answer is true; with
    // Ctrl alone nothing is left and it is false.
    return (xkb::keys_down(display) & ~xkb::modifier_keys(display)).any();
}

tl::expected<void, std::string> X11Keyboard::release_modifiers() {
    std::lock_guard guard(mutex_);
    auto conn = connection();
    if (!conn) {
        return tl::unexpected(conn.error());
    }
    Display* display = (*conn)->display.get();
    const xkb::KeySet held = xkb::keys_down(display) & xkb::modifier_keys(display);
    for (std::size_t key = 0; key < held.size(); ++key) {
        if (held.test(key)) {
            XTestFakeKeyEvent(display, static_cast<unsigned>(key), False, CurrentTime);
        }
    }
    // The fake events may still sit in Xlib's output buffer: XSync sends them and waits until the
    // server has processed them. False keeps events that are already queued.
    XSync(display, False);
    return {};
}

tl::expected<FocusedWindow, std::string> X11Keyboard::focused_window() {
    std::lock_guard guard(mutex_);
    auto conn = connection();
    if (!conn) {
        return tl::unexpected(conn.error());
    }
    return x11_focus::focused_client((*conn)->focus.get());
}

tl::expected<void, std::string> X11Keyboard::post_paste_key(PasteChord chord, bool down) {
    std::lock_guard guard(mutex_);
    auto conn = connection();
    if (!conn) {
        return tl::unexpected(conn.error());
    }
    const Connection& keys = **conn;
    // Modifiers first on the way down, last on the way up.
    std::vector<KeyCode> order;
    switch (chord) {
    case PasteChord::CtrlV:
        order = {keys.ctrl_key, keys.v_key};
        break;
    case PasteChord::CtrlShiftV:
        order = {keys.ctrl_key, keys.shift_key, keys.v_key};
        break;
    case PasteChord::ShiftInsert:
        order = {keys.shift_key, keys.insert_key};
        break;
    }
    if (!down) {
        // For CtrlShiftV the list Control, Shift, V becomes V, Shift, Control, so V goes up while
        // both modifiers are still down.
        std::reverse(order.begin(), order.end());
    }
    Display* display = keys.display.get();
    for (const KeyCode key : order) {
        if (!XTestFakeKeyEvent(display, key, down ? True : False, CurrentTime)) {
            return tl::unexpected(std::string("XTestFakeKeyEvent failed"));
        }
    }
    XSync(display, False);
    return {};
}

} // namespace platform
