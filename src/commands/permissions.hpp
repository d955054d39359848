#pragma once
// The permission commands: the snapshot the permissions view shows, and the two settings openers.
// "request_microphone_permission" and "request_accessibility_permission" are microphone::request_access and
// accessibility::request_trusted_prompt themselves.

#include <string>
#include <vector>

#include "json_io.hpp"
#include "platform/permission_probe.hpp"
#include "platform/process_launcher.hpp"

namespace commands::permissions {

struct PermissionStatus {
    bool accessibility = false;
    bool microphone = false;
    std::string microphone_status;
    std::string binary_path; // lossily UTF-8; "unknown" when the path cannot be had

    bool operator==(const PermissionStatus&) const = default;
};

json_io::Json to_json(const PermissionStatus& status);

PermissionStatus check_permissions(platform::PermissionProbe& probe);

// The answer of "get_display_session": in a Wayland session the grants above hold for X11 applications only,
// which onboarding and the permissions view say.
struct DisplaySession {
    bool wayland = false;

    bool operator==(const DisplaySession&) const = default;
};

json_io::Json to_json(const DisplaySession& session);

DisplaySession get_display_session(platform::PermissionProbe& probe);

// The desktop programs tried in order, the first that starts wins; none is waited for.
const std::vector<std::vector<std::string>>& microphone_settings_programs();
const std::vector<std::vector<std::string>>& accessibility_settings_programs();

// "has_microphone_settings_program": whether one of the sound-settings programs is installed, so that the page
// offers to open it only where it can.
bool has_microphone_settings_program(platform::ProcessLauncher& launcher);

// Start a settings program and return at once; nothing is reported when none can be started.
void open_microphone_settings(platform::ProcessLauncher& launcher);
void open_accessibility_settings(platform::ProcessLauncher& launcher);

} // namespace commands::permissions
