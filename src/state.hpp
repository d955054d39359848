#pragma once
// The process-wide live state of the dictation engine, and one transcription history item.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json_io.hpp"

namespace whisper {
struct Context;       // the recogniser context of one loaded model
class DecodingStates; // decoding states made ahead of a transcription and freed after it
} // namespace whisper

namespace state {

// A value behind its own mutex. Callers copy, test or append under the lock and never hold two at once.
template <typename T> class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    template <typename F> decltype(auto) with(F&& f) {
        std::lock_guard guard(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <typename F> decltype(auto) with(F&& f) const {
        std::lock_guard guard(mutex_);
        return std::forward<F>(f)(value_);
    }
    T get() const {
        std::lock_guard guard(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard guard(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// A field that callbacks and workers keep a reference to independently of AppState.
template <typename T> using Shared = std::shared_ptr<Locked<T>>;

struct TranscriptionEntry {
    std::string text;
    std::uint64_t timestamp_ms = 0;
    std::string model_id;

    bool operator==(const TranscriptionEntry&) const = default;
};

json_io::Json to_json(const TranscriptionEntry& entry);
json_io::JsonResult<TranscriptionEntry> entry_from_json(const json_io::Json& value);

// Milliseconds since the UNIX epoch; 0 when the clock lies before it.
std::uint64_t now_ms();

// The loaded recogniser with the catalogue id of the model it was made from. Both are replaced together under one
// lock, so the id always names the model in memory.
struct LoadedModel {
    std::shared_ptr<whisper::Context> context;
    std::string model_id;
};

struct AppState {
    // Empty until the first load, then replaced but never cleared. A transcription holds its lock throughout.
    Shared<std::optional<LoadedModel>> speech_context;
    // A start prepares the state its transcription decodes in; a stop hands it back to be freed.
    std::shared_ptr<whisper::DecodingStates> decoding_states;
    // Held across a whole model load, so that loads run one at a time and a waiting one sees the result.
    std::shared_ptr<std::mutex> model_load;
    Shared<std::vector<std::int16_t>> samples;
    std::shared_ptr<std::atomic<bool>> is_recording;
    std::shared_ptr<std::atomic<bool>> is_processing;
    Shared<bool> stream_alive;
    Locked<std::optional<std::string>> stream_device;
    Locked<std::vector<TranscriptionEntry>> history;
    // Counts the stops. A start remembers the count from when it was requested and does not set `is_recording`
    // once a stop has run since: a quick tap whose start was delayed must not leave the microphone recording.
    std::shared_ptr<std::atomic<std::uint64_t>> stops;

    // The state with every field at its initial value; the buffer has room for 30 s.
    static std::shared_ptr<AppState> create();
};

} // namespace state

using state::AppState;
using state::TranscriptionEntry;
