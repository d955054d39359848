#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "platform/permission_probe.hpp"

namespace fakes {

// The answers may be changed while another thread polls them.
class FakePermissionProbe : public platform::PermissionProbe {
public:
    bool input_control_available() override {
        const bool answer = input_control;
        ++input_control_checks; // after the read: a test that saw the count knows which answer was given
        return answer;
    }
    bool sound_server_answers() override { return sound_server; }
    std::optional<std::string> executable_path() override { return path; }
    bool wayland_session() override { return wayland; }

    std::atomic<bool> input_control = true;
    std::atomic<int> input_control_checks = 0;
    std::atomic<bool> sound_server = true;
    std::atomic<bool> wayland = false;
    std::optional<std::string> path = std::string("/usr/bin/quillorbant");
};

} // namespace fakes
