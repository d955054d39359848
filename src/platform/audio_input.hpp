#pragma once
// The audio-input layer: the system's input devices and their names. Implemented on PulseAudio in
// platform/linux/, and by tests/fakes/fake_audio_input.hpp.

#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

struct AudioDevice {
    std::optional<std::string> name; // none when the name cannot be read
    bool supports_input = true;
};

class AudioInput {
public:
    virtual ~AudioInput() = default;
    // The devices of the default audio host in the platform's order, or why they cannot be enumerated.
    virtual tl::expected<std::vector<AudioDevice>, std::string> devices() = 0;
};

} // namespace platform
