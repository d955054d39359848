#pragma once
// The Microphone permission. A Linux desktop grants no per-application access: the microphone counts as
// authorised when the sound server answers and as restricted otherwise, and a request has no dialog to wait for.

#include <string_view>

#include "platform/permission_probe.hpp"

namespace microphone {

// Authorisation status codes, shared with the front end's permission view.
inline constexpr int not_determined = 0;
inline constexpr int restricted = 1;
inline constexpr int denied = 2;
inline constexpr int authorized = 3;

// The start's error when the microphone cannot be used.
inline constexpr std::string_view unavailable_text =
    "Microphone unavailable: the sound server is not running or not reachable. Check the desktop's sound settings.";

int authorization_status(platform::PermissionProbe& probe);

// "not_determined", "restricted", "denied", "authorized", or "unknown" for any other value.
std::string_view status_name(int status);

// Whether the microphone may be used; returns at once.
bool request_access(platform::PermissionProbe& probe);

} // namespace microphone
