/*
 * Lets a test script what listing, configuring, building and starting a stream return, then push
 * data and errors by hand. Each built stream has one shared record, held both by the fake's list
 * and by the handle given to the code under test, so the test can still inspect a stream after its
 * handle is gone. Callbacks run synchronously on the thread that delivers.
 */
#pragma once
// An audio-input layer that records every stream it builds; tests deliver buffers and errors through the
// callbacks of a stream as the audio thread would.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_input.hpp"

namespace fakes {

class FakeAudioInput : public platform::AudioInput {
public:
    struct Stream {
        platform::AudioDevice device;
        platform::StreamConfig config;
        platform::DataCallback on_data;
        platform::ErrorCallback on_error;
        bool playing = false;
        bool released = false;
    };

    tl::expected<std::vector<platform::AudioDevice>, std::string> devices() override {
        if (enumeration_error) {
            return tl::unexpected(*enumeration_error);
        }
        return device_list;
    }
    std::optional<platform::AudioDevice> default_input() override { return default_device; }
    tl::expected<platform::StreamConfig, std::string> default_config(const platform::AudioDevice&) override {
        if (config_error) {
            return tl::unexpected(*config_error);
        }
        return config;
    }
    tl::expected<std::unique_ptr<platform::InputStream>, std::string>
    build_input_stream(const platform::AudioDevice& device, const platform::StreamConfig& stream_config,
                       platform::DataCallback on_data, platform::ErrorCallback on_error) override {
        if (build_error) {
            return tl::unexpected(*build_error);
        }
        auto record = std::make_shared<Stream>(Stream{device, stream_config, std::move(on_data), std::move(on_error)});
        streams.push_back(record);
        // The play error is copied into the handle here, so changing it later affects only streams
        // built afterwards.
        return std::make_unique<Handle>(record, play_error);
    }

    // The newest stream's callbacks, as the audio thread calls them.
    void deliver(std::span<const std::byte> data) const { streams.back()->on_data(data); }
    // Hands over the values' own memory without converting it: three 16-bit values arrive as 6
    // bytes in native byte order. At least one stream must have been built.
    template <typename T> void deliver_values(const std::vector<T>& values) const {
        deliver(std::as_bytes(std::span<const T>(values)));
    }
    // Like delivery, this ignores the playing and released flags, so a callback can also reach a
    // stream that was never started or is already released.
    void fail(const std::string& description) const { streams.back()->on_error(description); }

    // Counts streams whose handle still exists, started or not: two built and one destroyed gives
    // 1.
    std::size_t live_streams() const {
        std::size_t live = 0;
        for (const auto& s : streams) {
            live += s->released ? 0 : 1;
        }
        return live;
    }

    std::vector<platform::AudioDevice> device_list;
    std::optional<std::string> enumeration_error;
    std::optional<platform::AudioDevice> default_device;
    platform::StreamConfig config{16'000, 1, platform::SampleFormat::I16};
    std::optional<std::string> config_error;
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
    std::vector<std::shared_ptr<Stream>> streams; // every stream built, oldest first

private:
    class Handle : public platform::InputStream {
    public:
        Handle(std::shared_ptr<Stream> stream, std::optional<std::string> play_error)
            : stream_(std::move(stream)), play_error_(std::move(play_error)) {}
        // Only the flag changes. The record keeps its callbacks, and whatever they captured, for
        // as long as the list holds it.
        ~Handle() override { stream_->released = true; }
        tl::expected<void, std::string> play() override {
            if (play_error_) {
                return tl::unexpected(*play_error_);
            }
            stream_->playing = true;
            return {};
        }

    private:
        std::shared_ptr<Stream> stream_;
        std::optional<std::string> play_error_;
    };
};

} // namespace fakes
