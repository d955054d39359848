/*
 * Builds the engine's shared state with its pointers filled in, reads the clock for time stamps,
 * and turns a history entry into JSON and back under the same three keys.
 */
#include "state.hpp"

#include <chrono>

#include "dictation.hpp"
#include "whisper/decoding_state.hpp"

namespace state {

// A default-constructed AppState holds null shared pointers, so each gets its object here;
// `stream_device` and `history` are held by value and start empty.
std::shared_ptr<AppState> AppState::create() {
    auto app = std::make_shared<AppState>();
    app->speech_context = std::make_shared<Locked<std::optional<LoadedModel>>>();
    app->decoding_states = std::make_shared<whisper::DecodingStates>();
    app->model_load = std::make_shared<std::mutex>();
    std::vector<std::int16_t> buffer;
    buffer.reserve(dictation::max_samples);
    // Moved, since a vector's move keeps the reserved capacity and a copy need not; appends up to
    // `max_samples` then need no reallocation under the lock.
    app->samples = std::make_shared<Locked<std::vector<std::int16_t>>>(std::move(buffer));
    app->is_recording = std::make_shared<std::atomic<bool>>(false);
    app->is_processing = std::make_shared<std::atomic<bool>>(false);
    app->stream_alive = std::make_shared<Locked<bool>>(false);
    app->stops = std::make_shared<std::atomic<std::uint64_t>>(0);
    return app;
}

std::uint64_t now_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // Cast unchecked, -1 would wrap to 18446744073709551615.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

json_io::Json to_json(const TranscriptionEntry& entry) {
    json_io::Json out = json_io::Json::object();
    out["text"] = entry.text;
    out["timestamp_ms"] = entry.timestamp_ms;
    out["model_id"] = entry.model_id;
    return out;
}

json_io::JsonResult<TranscriptionEntry> entry_from_json(const json_io::Json& value) {
    using namespace json_io;
    // A value that is no object ends here, before its fields are looked up.
    auto object = require_object(value, "struct TranscriptionEntry");
    if (!object) {
        return tl::unexpected(object.error());
    }
    TranscriptionEntry entry;
    return Fields(value)
        .required("text", entry.text, read_string)
        .required("timestamp_ms", entry.timestamp_ms, read_u64)
        .required("model_id", entry.model_id, read_string)
        .finish(entry);
}

} // namespace state
