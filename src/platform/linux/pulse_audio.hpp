#pragma once
// The audio-input layer on libpulse's asynchronous API with a threaded main loop (PipeWire desktops serve the
// same API). Input devices are the sources that are not monitors, named by their descriptions. Every record
// stream asks the server for 16 kHz mono 16-bit, so the server resamples and the core thins by 1.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio_input.hpp"

namespace platform {

class PulseAudioInput : public AudioInput {
public:
    // `server` as libpulse takes it ("unix:/path/native"); none means the user's default server. Nothing is
    // loaded or started until the first request.
    explicit PulseAudioInput(std::optional<std::string> server = std::nullopt);
    ~PulseAudioInput() override;
    PulseAudioInput(const PulseAudioInput&) = delete;
    PulseAudioInput& operator=(const PulseAudioInput&) = delete;

    tl::expected<std::vector<AudioDevice>, std::string> devices() override;
    std::optional<AudioDevice> default_input() override;
    tl::expected<StreamConfig, std::string> default_config(const AudioDevice& device) override;
    tl::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const AudioDevice& device,
                                                                               const StreamConfig& config,
                                                                               DataCallback on_data,
                                                                               ErrorCallback on_error) override;

    // Whether the sound server answers a query within the time limit; reconnects when it was lost.
    bool server_answers();

    // How long any request to the server may take before it counts as failed.
    static constexpr std::chrono::milliseconds request_timeout{5000};

    struct Loop;

private:
    std::shared_ptr<Loop> loop_;
};

} // namespace platform
