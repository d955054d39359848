/*
 * Both functions come down to one probe call, and no answer is cached here.
 */
#include "accessibility.hpp"

namespace accessibility {

bool is_trusted(platform::PermissionProbe& probe) {
    return probe.input_control_available();
}

bool request_trusted_prompt(platform::PermissionProbe& probe) {
    return is_trusted(probe);
}

} // namespace accessibility
