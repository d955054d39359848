/*
 * Answers permission queries from a platform probe and opens desktop settings programs through a
 * launcher. Both openers share one fallback loop over a fixed list of command lines, and the check
 * for a microphone settings program walks the same list as its opener, so a change to that list
 * affects both. The probe and launcher are passed in by the caller, and nothing here keeps results
 * between calls.
 */
#include "commands/permissions.hpp"

#include <algorithm>

#include "accessibility.hpp"
#include "microphone.hpp"
#include "text_utf8.hpp"

namespace commands::permissions {

json_io::Json to_json(const PermissionStatus& status) {
    json_io::Json out = json_io::Json::object();
    out["accessibility"] = status.accessibility;
    out["microphone"] = status.microphone;
    out["microphone_status"] = status.microphone_status;
    out["binary_path"] = status.binary_path;
    return out;
}

PermissionStatus check_permissions(platform::PermissionProbe& probe) {
    PermissionStatus status;
    status.accessibility = accessibility::is_trusted(probe);
    // The raw status is read once, so the flag and the status name describe the same answer.
    const int mic = microphone::authorization_status(probe);
    status.microphone = mic == microphone::authorized;
    status.microphone_status = std::string(microphone::status_name(mic));
    const auto path = probe.executable_path();
    status.binary_path = path ? text_utf8::make_valid(*path) : std::string("unknown");
    return status;
}

json_io::Json to_json(const DisplaySession& session) {
    json_io::Json out = json_io::Json::object();
    out["wayland"] = session.wayland;
    return out;
}

DisplaySession get_display_session(platform::PermissionProbe& probe) {
    return {probe.wayland_session()};
}

const std::vector<std::vector<std::string>>& microphone_settings_programs() {
    // Built on the first call and kept until exit, so the returned reference stays valid. Order is
    // preference, and every row needs a program name first.
    static const std::vector<std::vector<std::string>> programs{
        {"gnome-control-center", "sound"}, {"pavucontrol", "--tab=4"}, // its input devices
        {"kcmshell6", "kcm_pulseaudio"},   {"kcmshell5", "kcm_pulseaudio"}, {"xfce4-settings-manager"},
    };
    return programs;
}

const std::vector<std::vector<std::string>>& accessibility_settings_programs() {
    static const std::vector<std::vector<std::string>> programs{
        {"gnome-control-center", "universal-access"},
        {"kcmshell6", "kcm_access"},
        {"kcmshell5", "kcm_access"},
        {"xfce4-accessibility-settings"},
    };
    return programs;
}

namespace {

// A launch that reports false moves on to the next row. If the first row fails and pavucontrol
// starts, the kcmshell rows are not tried.
void start_first(platform::ProcessLauncher& launcher, const std::vector<std::vector<std::string>>& programs) {
    for (const auto& argv : programs) {
        if (launcher.start_detached(argv)) {
            return;
        }
    }
}

} // namespace

bool has_microphone_settings_program(platform::ProcessLauncher& launcher) {
    const auto& programs = microphone_settings_programs();
    // Only the program name is looked up, not its arguments: kcmshell6 counts whether or not its
    // kcm_pulseaudio module is there.
    return std::any_of(programs.begin(), programs.end(),
                       [&](const std::vector<std::string>& argv) { return launcher.is_installed(argv.front()); });
}

void open_microphone_settings(platform::ProcessLauncher& launcher) {
    start_first(launcher, microphone_settings_programs());
}

void open_accessibility_settings(platform::ProcessLauncher& launcher) {
    start_first(launcher, accessibility_settings_programs());
}

} // namespace commands::permissions
