#pragma once

#include "platform/audio_input.hpp"

namespace fakes {

class FakeAudioInput : public platform::AudioInput {
public:
    tl::expected<std::vector<platform::AudioDevice>, std::string> devices() override {
        if (enumeration_error) {
            return tl::unexpected(*enumeration_error);
        }
        return device_list;
    }

    std::vector<platform::AudioDevice> device_list;
    std::optional<std::string> enumeration_error;
};

} // namespace fakes
