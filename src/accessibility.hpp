#pragma once
// The Accessibility permission: on X11, global key observation and synthetic input are available when the
// display opens with XKB and XTEST. There is no prompt; asking gives the same answer as checking.

#include "platform/permission_probe.hpp"

namespace accessibility {

bool is_trusted(platform::PermissionProbe& probe);
bool request_trusted_prompt(platform::PermissionProbe& probe);

} // namespace accessibility
