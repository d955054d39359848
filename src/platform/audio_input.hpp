#pragma once
// The audio-input layer: the system's input devices, their names and default configurations, and raw input
// streams with a data and an error callback on the layer's own thread. Implemented on PulseAudio in
// platform/linux/, and by tests/fakes/fake_audio_input.hpp.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

struct AudioDevice {
    std::optional<std::string> name; // none when the name cannot be read
    bool supports_input = true;
    std::string id{}; // the layer's own handle for opening a stream on this device
};

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

constexpr std::string_view format_name(SampleFormat format) {
    switch (format) {
    case SampleFormat::I8:
        return "I8";
    case SampleFormat::I16:
        return "I16";
    case SampleFormat::I32:
        return "I32";
    case SampleFormat::I64:
        return "I64";
    case SampleFormat::U8:
        return "U8";
    case SampleFormat::U16:
        return "U16";
    case SampleFormat::U32:
        return "U32";
    case SampleFormat::U64:
        return "U64";
    case SampleFormat::F32:
        return "F32";
    case SampleFormat::F64:
        return "F64";
    }
    return "unknown";
}

struct StreamConfig {
    std::uint32_t sample_rate = 0; // Hz
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::I16;
};

// Interleaved frames in the stream's format, native byte order; called on the layer's thread.
using DataCallback = std::function<void(std::span<const std::byte>)>;
// A failure of a running stream (the device went away, the sound server was lost); the layer's description.
using ErrorCallback = std::function<void(const std::string&)>;

// A built input stream. Dropping it stops and releases it without waiting for the sound server.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual tl::expected<void, std::string> play() = 0;
};

class AudioInput {
public:
    virtual ~AudioInput() = default;
    // The devices of the default audio host in the platform's order, or why they cannot be enumerated.
    virtual tl::expected<std::vector<AudioDevice>, std::string> devices() = 0;
    // The system's default input device; none when there is none or it cannot be determined.
    virtual std::optional<AudioDevice> default_input() = 0;
    virtual tl::expected<StreamConfig, std::string> default_config(const AudioDevice& device) = 0;
    virtual tl::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const AudioDevice& device,
                                                                                       const StreamConfig& config,
                                                                                       DataCallback on_data,
                                                                                       ErrorCallback on_error) = 0;
};

} // namespace platform
