#pragma once

#include <optional>
#include <string>

#include "platform/permission_probe.hpp"

namespace fakes {

class FakePermissionProbe : public platform::PermissionProbe {
public:
    bool input_control_available() override { return input_control; }
    bool sound_server_answers() override { return sound_server; }
    std::optional<std::string> executable_path() override { return path; }

    bool input_control = true;
    bool sound_server = true;
    std::optional<std::string> path = std::string("/usr/bin/quillorbant");
};

} // namespace fakes
