/*
 * Tells a Wayland session from two environment variables; a WAYLAND_DISPLAY that is set but empty
 * does not count as one.
 */
#include "display_session.hpp"

#include <cstdlib>

namespace display_session {

bool is_wayland(const char* wayland_display, const char* session_type) {
    return (wayland_display && *wayland_display) || (session_type && std::string_view(session_type) == "wayland");
}

bool is_wayland() {
    return is_wayland(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
}

} // namespace display_session
