/*
 * Turns one probe of the sound server into a permission status, and that status into a yes or no,
 * logging the reason for a no.
 */
#include "microphone.hpp"

#include "log.hpp"

namespace microphone {

int authorization_status(platform::PermissionProbe& probe) {
    // Yields only 3 or 1, so a refused request always logs "permission restricted", never "denied"
    // or "not_determined".
    return probe.sound_server_answers() ? authorized : restricted;
}

std::string_view status_name(int status) {
    switch (status) {
    case not_determined:
        return "not_determined";
    case restricted:
        return "restricted";
    case denied:
        return "denied";
    case authorized:
        return "authorized";
    default:
        return "unknown";
    }
}

bool request_access(platform::PermissionProbe& probe) {
    const int status = authorization_status(probe);
    if (status == authorized) {
        return true;
    }
    logging::line("mic",
                  "permission {} - the sound server is not running or not reachable; check the desktop's sound "
                  "settings",
                  status_name(status));
    return false;
}

} // namespace microphone
