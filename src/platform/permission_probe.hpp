#pragma once
// What the desktop grants this process. On X11 nothing is granted per application: synthetic input and key
// observation are available when the display opens with XKB and XTEST, and the microphone when the sound server
// answers. Implemented in platform/linux/, and by tests/fakes/fake_permission_probe.hpp.

#include <optional>
#include <string>

namespace platform {

class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;
    virtual bool input_control_available() = 0;
    virtual bool sound_server_answers() = 0;
    // The running executable's path as the system gives it (any bytes); none when it cannot be had.
    virtual std::optional<std::string> executable_path() = 0;
    // A Wayland session, where both reach X11 applications only (display_session).
    virtual bool wayland_session() = 0;
};

} // namespace platform
