#pragma once
// Microphone input as 16-bit mono samples in AppState's recording buffer. One input stream is opened at the first
// start and kept running across dictations; its callback appends while `is_recording` is set and discards
// otherwise. A stream that failed, was marked dead, or was opened for another microphone is replaced at the next
// start.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "platform/audio_input.hpp"
#include "state.hpp"

namespace audio::capture {

// The stream held from a successful start until a new one replaces it. Every start, and with it every open and
// release, runs on the main thread, so this needs no lock of its own.
struct HeldStream {
    std::unique_ptr<platform::InputStream> stream;
};

using PushFn = std::function<void(const std::vector<std::int16_t>&)>;

// The failures of a start that the pages tell apart by their wording: no input device at all, and input devices
// of which none is the default.
inline constexpr std::string_view no_default_input_text = "No default input device found";
inline constexpr std::string_view no_default_selected_text =
    "No microphone selected: the sound server has input devices, but none is its default input";
// A stream that failed while it recorded and left nothing to transcribe.
inline constexpr std::string_view capture_failed_text =
    "Audio device error: the recording stream failed and no sound arrived";

// "Microphone '<name>' is not connected. ...", the text every road reports a missing microphone with.
std::string not_connected_message(const std::string& name);

// Whether an input device's readable name equals `name` byte for byte; false when enumeration fails.
bool device_exists(platform::AudioInput& input, const std::string& name);

// Marks the stream dead, so that the next start opens a new one.
void invalidate_stream(AppState& state);

// Afterwards a stream for `wanted` (none: the default input) is running, `stream_alive` is true and
// `stream_device` holds `wanted`. A live stream for the same microphone is reused. Failures are of kind Audio.
Result<void> ensure_stream(platform::AudioInput& input, HeldStream& held, AppState& state,
                           const std::optional<std::string>& wanted);

// The whole-number thinning factor towards 16 kHz, at least 1.
std::uint64_t stride_for(std::uint32_t sample_rate);

// One mono sample per whole frame: the channel mean. Only I16, U16 and F32 are converted; other formats and
// trailing bytes of a partial frame give nothing.
std::vector<std::int16_t> convert_frames(platform::SampleFormat format, std::uint16_t channels,
                                         std::span<const std::byte> data);

// The per-buffer push: discards while not recording, otherwise appends the buffer thinned by `stride` (each run
// of `stride` samples averaged, the last run of a buffer over its own length). Appending stops once the buffer
// holds 30 s, so a recording left running cannot grow without bound.
PushFn make_push(std::shared_ptr<std::atomic<bool>> is_recording, state::Shared<std::vector<std::int16_t>> samples,
                 std::uint64_t stride);

} // namespace audio::capture
