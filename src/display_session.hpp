#pragma once
// Whether the desktop session is a Wayland one. The program then runs through XWayland (its X11 backend is
// forced), where the hotkey observes keys and the paste reaches windows only while an X11 application has the
// focus: the permissions view, onboarding and the log say so.

#include <string_view>

namespace display_session {

// From the variables a session sets for its programs: WAYLAND_DISPLAY (not empty), or XDG_SESSION_TYPE
// "wayland". Null is an unset variable.
bool is_wayland(const char* wayland_display, const char* session_type);
// The same from this process's environment.
bool is_wayland();

// The start-up line of a Wayland session.
inline constexpr std::string_view wayland_log_line =
    "Wayland session: running through XWayland, so the hotkey and the paste work in X11 applications only, not "
    "in native Wayland ones; an X11 session gives the full feature";

} // namespace display_session
