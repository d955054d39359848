#include "platform/linux/x11_keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>

#include <fmt/format.h>

#include "platform/linux/x11_ptr.hpp"
#include "platform/linux/xkb_modifiers.hpp"

namespace platform {

struct X11Keyboard::Connection {
    x11::Display display;
    xkb::ModifierMasks masks;
    KeyCode ctrl_key = 0;
    KeyCode v_key = 0;
};

namespace {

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
    auto opened = std::make_unique<Connection>();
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
    opened->v_key = XKeysymToKeycode(display, XK_v);
    if (opened->ctrl_key == 0 || opened->v_key == 0) {
        return tl::unexpected(std::string("the keyboard map has no key for Control or V"));
    }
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

tl::expected<void, std::string> X11Keyboard::release_modifiers() {
    std::lock_guard guard(mutex_);
    auto conn = connection();
    if (!conn) {
        return tl::unexpected(conn.error());
    }
    Display* display = (*conn)->display.get();
    char down[32] = {};
    XQueryKeymap(display, down);
    const x11::ModifierKeymap map(XGetModifierMapping(display));
    if (!map) {
        return tl::unexpected(std::string("XGetModifierMapping failed"));
    }
    const int per_modifier = map->max_keypermod;
    for (int i = 0; i < 8 * per_modifier; ++i) {
        const KeyCode key = map->modifiermap[i];
        if (key != 0 && (down[key / 8] & (1 << (key % 8)))) {
            XTestFakeKeyEvent(display, key, False, CurrentTime);
        }
    }
    XSync(display, False);
    return {};
}

tl::expected<void, std::string> X11Keyboard::post_paste_key(bool down) {
    std::lock_guard guard(mutex_);
    auto conn = connection();
    if (!conn) {
        return tl::unexpected(conn.error());
    }
    Display* display = (*conn)->display.get();
    const KeyCode first = down ? (*conn)->ctrl_key : (*conn)->v_key;
    const KeyCode second = down ? (*conn)->v_key : (*conn)->ctrl_key;
    const Bool press = down ? True : False;
    if (!XTestFakeKeyEvent(display, first, press, CurrentTime) ||
        !XTestFakeKeyEvent(display, second, press, CurrentTime)) {
        return tl::unexpected(std::string("XTestFakeKeyEvent failed"));
    }
    XSync(display, False);
    return {};
}

} // namespace platform
