/*
 * Opens a microphone stream and turns its raw bytes into mono 16-bit samples in the shared
 * recording buffer. ensure_stream first decides whether the running stream can stay; otherwise it
 * finds the device, checks its default configuration and starts a new stream. From then on data
 * flows from the stream's callback through convert_frames into the function built by make_push.
 * Two shared flags steer this: is_recording decides whether samples are kept, and stream_alive,
 * once cleared by the error callback or invalidate_stream, makes the next ensure_stream open a
 * fresh stream.
 */
#include "audio/capture.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dictation.hpp"
#include "log.hpp"

namespace audio::capture {
std::string not_connected_message(const std::string& name) {
    return fmt::format("Microphone '{}' is not connected. Open settings to choose a microphone.", name);
}

namespace {

using platform::SampleFormat;

// The debug form of an optional name: quoted and escaped when present.
std::string optional_debug(const std::optional<std::string>& name) {
    return name ? fmt::format("{:?}", *name) : std::string("none");
}

template <typename T> T read_value(const std::byte* at) {
    T value;
    std::memcpy(&value, at, sizeof value); // buffers carry no alignment promise
    return value;
}

// The sum cannot overflow: 65535 channels at -32768 come to -2147450880, which fits 32 bits. The
// channel count must not be zero; convert_frames rules that out for all three mean functions.
std::int16_t mean_i16(const std::byte* frame, std::uint16_t channels) {
    std::int32_t sum = 0;
    for (std::uint16_t c = 0; c < channels; ++c) {
        sum += read_value<std::int16_t>(frame + c * sizeof(std::int16_t));
    }
    return static_cast<std::int16_t>(sum / channels); // truncates toward zero
}

// Maps 0 to -32768 and 65535 to 32767. The largest sum, 65535 channels at 65535, is 4294836225 and
// still fits 32 unsigned bits.
std::int16_t mean_u16(const std::byte* frame, std::uint16_t channels) {
    std::uint32_t sum = 0;
    for (std::uint16_t c = 0; c < channels; ++c) {
        sum += read_value<std::uint16_t>(frame + c * sizeof(std::uint16_t));
    }
    // Silence sits at 32768: flipping the top bit of the low 16 bits is a subtraction that always fits.
    const auto mean = static_cast<std::int32_t>((sum / channels) & 0xFFFF);
    return static_cast<std::int16_t>(mean - 32768);
}

std::int16_t mean_f32(const std::byte* frame, std::uint16_t channels) {
    float sum = 0.0f;
    for (std::uint16_t c = 0; c < channels; ++c) {
        sum += read_value<float>(frame + c * sizeof(float));
    }
    const float mean = sum / static_cast<float>(channels);
    // NaN would pass through std::clamp, and casting it to an integer is undefined, so it becomes
    // silence. Infinities need no test because the clamp brings them to 1 or -1.
    if (std::isnan(mean)) {
        return 0;
    }
    // After the clamp the product lies in [-32767, 32767], so the truncating cast is always defined.
    return static_cast<std::int16_t>(std::clamp(mean, -1.0f, 1.0f) * 32767.0f);
}

// Bytes per sample of one channel, with 0 marking a format that is not converted. A new format
// needs both a size here and a case in convert_frames, whose default branch would otherwise read
// it as float.
std::size_t sample_size(SampleFormat format) {
    switch (format) {
    case SampleFormat::I16:
    case SampleFormat::U16:
        return 2;
    case SampleFormat::F32:
        return 4;
    default:
        return 0;
    }
}

bool accepted(SampleFormat format) {
    return sample_size(format) != 0;
}

} // namespace

bool device_exists(platform::AudioInput& input, const std::string& name) {
    auto devices = input.devices();
    if (!devices) {
        return false;
    }
    return std::any_of(devices->begin(), devices->end(),
                       [&](const platform::AudioDevice& d) { return d.supports_input && d.name && *d.name == name; });
}

// Lowers the flag only. The held stream object stays where it is until ensure_stream replaces it.
void invalidate_stream(AppState& state) {
    state.stream_alive->set(false);
}

std::uint64_t stride_for(std::uint32_t sample_rate) {
    // The ratio is truncated, not rounded: 48000 Hz gives 3, 44100 Hz gives 2 (from 2.76), and
    // 8000 Hz is raised from 0.5 to 1.
    const double ratio = std::max(static_cast<double>(sample_rate) / dictation::sample_rate, 1.0);
    return static_cast<std::uint64_t>(ratio); // at most 2^32 / 16000, always representable
}

std::vector<std::int16_t> convert_frames(SampleFormat format, std::uint16_t channels, std::span<const std::byte> data) {
    const std::size_t size = sample_size(format);
    if (size == 0 || channels == 0) {
        return {};
    }
    const std::size_t frame_bytes = size * channels;
    // Integer division drops a partial last frame: 10 bytes of stereo I16, at 4 bytes a frame,
    // give 2 frames.
    const std::size_t frames = data.size() / frame_bytes;
    std::vector<std::int16_t> out;
    out.reserve(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::byte* frame = data.data() + f * frame_bytes;
        switch (format) {
        case SampleFormat::I16:
            out.push_back(mean_i16(frame, channels));
            break;
        case SampleFormat::U16:
            out.push_back(mean_u16(frame, channels));
            break;
        // Only F32 gets this far, since formats of size 0 have already returned.
        default:
            out.push_back(mean_f32(frame, channels));
            break;
        }
    }
    return out;
}

PushFn make_push(std::shared_ptr<std::atomic<bool>> is_recording, state::Shared<std::vector<std::int16_t>> samples,
                 std::uint64_t stride) {
    // A stride of 0 would keep the thinning loop below from ever advancing.
    stride = std::max<std::uint64_t>(stride, 1);
    return [is_recording = std::move(is_recording), samples = std::move(samples),
            stride](const std::vector<std::int16_t>& buffer) {
        // Tested before the buffer is reached, so audio arriving between dictations leaves it as
        // it was.
        if (!is_recording->load()) {
            return;
        }
        samples->with([&](std::vector<std::int16_t>& out) {
            if (out.size() >= dictation::max_samples) {
                return;
            }
            // Cannot wrap, because the check above has shown the size to be below the limit.
            const std::size_t room = dictation::max_samples - out.size();
            if (stride == 1) {
                out.insert(out.end(), buffer.begin(),
                           buffer.begin() + static_cast<std::ptrdiff_t>(std::min(room, buffer.size())));
                return;
            }
            // With stride 3, seven samples give three: the means of samples 0 to 2 and 3 to 5,
            // then sample 6 alone. Runs start afresh with each buffer, and the limit is tested
            // before each run because every run adds one sample.
            for (std::size_t start = 0; start < buffer.size() && out.size() < dictation::max_samples; start += stride) {
                const std::size_t end = std::min<std::size_t>(start + stride, buffer.size());
                std::int32_t sum = 0;
                for (std::size_t i = start; i < end; ++i) {
                    sum += buffer[i];
                }
                out.push_back(static_cast<std::int16_t>(sum / static_cast<std::int32_t>(end - start)));
            }
        });
    };
}

namespace {

// The input device for `wanted`: the system default when none is wanted, otherwise the device of that name.
Result<platform::AudioDevice> find_device(platform::AudioInput& input, AppState& state,
                                          const std::optional<std::string>& wanted) {
    if (!wanted) {
        auto found = input.default_input();
        if (!found) {
            // Microphones with none of them the default (a monitor is) are a choice to make, not a device to
            // connect: the user is told which.
            auto devices = input.devices();
            const bool any = devices && std::any_of(devices->begin(), devices->end(), [](const auto& d) {
                                 return d.supports_input && d.name.has_value();
                             });
            return unexpected(AppError::audio(std::string(any ? no_default_selected_text : no_default_input_text)));
        }
        return std::move(*found);
    }
    auto devices = input.devices();
    if (!devices) {
        return unexpected(AppError::audio(fmt::format("enumerate input devices: {}", devices.error())));
    }
    // The same test as in device_exists, on a fresh enumeration. If several devices share the
    // name, the first one listed is taken.
    auto match = std::find_if(devices->begin(), devices->end(), [&](const platform::AudioDevice& d) {
        return d.supports_input && d.name && *d.name == *wanted;
    });
    if (match == devices->end()) {
        invalidate_stream(state); // the device went away since the check before
        return unexpected(AppError::audio(not_connected_message(*wanted)));
    }
    return std::move(*match);
}

// The device's default configuration, when its samples are of a format the callback converts.
Result<platform::StreamConfig> usable_config(platform::AudioInput& input, const platform::AudioDevice& device) {
    auto config = input.default_config(device);
    if (!config) {
        return unexpected(AppError::audio(fmt::format("default input config: {}", config.error())));
    }
    // convert_frames returns nothing for zero channels, so such a stream would record silence
    // without any error; it is refused here instead.
    if (config->channels == 0) {
        return unexpected(AppError::audio("default input config: the device reports no channels"));
    }
    // Logged ahead of the format check, so that a refused format appears in the log together with
    // its device.
    logging::line("audio", "device={} format={:?} rate={}Hz channels={} stride={}", optional_debug(device.name),
                  platform::format_name(config->format), config->sample_rate, config->channels,
                  stride_for(config->sample_rate));
    if (!accepted(config->format)) {
        return unexpected(
            AppError::audio(fmt::format("unsupported sample format: {:?}", platform::format_name(config->format))));
    }
    return *config;
}

// A playing stream whose callback appends to the state's buffer and whose errors mark the stream dead.
Result<std::unique_ptr<platform::InputStream>> start_stream(platform::AudioInput& input,
                                                            const platform::AudioDevice& device,
                                                            const platform::StreamConfig& config, AppState& state) {
    // The stride is fixed for the life of the stream, from the rate of the configuration it is
    // opened with.
    auto push = make_push(state.is_recording, state.samples, stride_for(config.sample_rate));
    // Format and channel count are copied into the callback, because config is only a reference
    // and the stream outlives this call.
    auto on_data = [format = config.format, channels = config.channels, push = std::move(push)](
                       std::span<const std::byte> data) { push(convert_frames(format, channels, data)); };
    auto on_error = [alive = state.stream_alive](const std::string& description) {
        logging::line("audio", "stream error: {} - marking stream dead, will reopen on next recording", description);
        alive->set(false);
    };
    auto stream = input.build_input_stream(device, config, std::move(on_data), std::move(on_error));
    if (!stream) {
        return unexpected(AppError::audio(fmt::format("build input stream: {}", stream.error())));
    }
    // If playing fails, the new stream is destroyed on return, and the one in HeldStream has not
    // been touched.
    if (auto played = (*stream)->play(); !played) {
        return unexpected(AppError::audio(fmt::format("stream play: {}", played.error())));
    }
    return std::move(*stream);
}

} // namespace

Result<void> ensure_stream(platform::AudioInput& input, HeldStream& held, AppState& state,
                           const std::optional<std::string>& wanted) {
    // Checked even while a live stream exists, so a named microphone that has gone is reported
    // although its stream raised no error.
    if (wanted && !device_exists(input, *wanted)) {
        logging::line("audio", "device '{}' is not connected", *wanted);
        invalidate_stream(state);
        return unexpected(AppError::audio(not_connected_message(*wanted)));
    }
    // Compares what was asked for, not which device was opened: a stream opened as the default
    // input is not reused when the same device is requested by name.
    if (state.stream_alive->get() && state.stream_device.get() == wanted) {
        return {};
    }

    // Until the swap below, a failure leaves the old stream in place and stream_device unchanged.
    auto device = find_device(input, state, wanted);
    if (!device) {
        return unexpected(device.error());
    }
    auto config = usable_config(input, *device);
    if (!config) {
        return unexpected(config.error());
    }
    auto stream = start_stream(input, *device, *config, state);
    if (!stream) {
        return unexpected(stream.error());
    }

    // The old stream is released before the flag goes up, so none of its callbacks can mark the new one dead.
    held.stream = std::move(*stream);
    state.stream_alive->set(true);
    // Stores the request rather than the opened device's name, because the reuse test above
    // compares against it; a request for the default stays empty.
    state.stream_device.set(wanted);
    return {};
}

} // namespace audio::capture
