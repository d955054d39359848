#pragma once
// The hotkey's tap on X11: XKB state notifications and XInput 2.2 raw key presses (of keys that are not
// modifiers) on a connection of each tap's own, dispatched from the default GLib main context. It observes and
// never grabs a key, so it goes on while another client (our own pop-up menu, a desktop's shortcut daemon)
// holds a grab.

#include <optional>
#include <string>

#include "platform/key_tap.hpp"

namespace platform {

class XkbKeyTaps : public KeyTaps {
public:
    // `display` as Xlib takes it (":1"); none means $DISPLAY.
    explicit XkbKeyTaps(std::optional<std::string> display = std::nullopt) : display_(std::move(display)) {}

    tl::expected<std::unique_ptr<KeyTap>, TapFailure> create(TapCallback callback) override;

private:
    std::optional<std::string> display_;
};

} // namespace platform
