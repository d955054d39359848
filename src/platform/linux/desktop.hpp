#pragma once
// The real desktop layer: PulseAudio input, XKB/XTest keyboard, XKB hotkey taps, GTK clipboard, posix_spawn
// launcher and the permission probe over them. Make it on the main thread after GTK is initialised.

#include <optional>
#include <string>

#include "platform/desktop.hpp"

namespace platform {

struct DesktopOptions {
    std::optional<std::string> display{};      // none: $DISPLAY
    std::optional<std::string> sound_server{}; // none: the user's default server
};

Desktop make_linux_desktop(const DesktopOptions& options = {});

} // namespace platform
