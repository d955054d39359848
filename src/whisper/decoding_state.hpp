#pragma once
// Decoding states of the recogniser, made ahead of a transcription and freed after it, both away from the path
// that a stop waits on. Making a state costs several milliseconds and freeing one tens: a dictation pays for
// neither between the release of the hotkey and the pasted text. Every transcription still has a state of its
// own; states are never shared or reused.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "errors.hpp"
#include "whisper/context.hpp"

struct whisper_state;

namespace whisper {

// One decoding state of one context. It holds its context: the model cannot be freed under it.
class DecodingState {
public:
    // `Whisper` "create state: Failed to create a new whisper context." when the library makes none.
    static Result<DecodingState> create(std::shared_ptr<Context> context);

    DecodingState(DecodingState&&) noexcept = default;
    DecodingState& operator=(DecodingState&&) noexcept = default;
    ~DecodingState() = default;

    whisper_state* raw() const noexcept { return state_.get(); }
    const std::shared_ptr<Context>& context() const noexcept { return context_; }

private:
    struct Free {
        void operator()(whisper_state* state) const noexcept;
    };
    DecodingState(std::shared_ptr<Context> context, whisper_state* state) noexcept;

    std::shared_ptr<Context> context_; // declared first: destroyed after the state
    std::unique_ptr<whisper_state, Free> state_;
};

// How many decoding states exist in this process now.
std::int64_t live_decoding_states();

// Holds at most one state made ahead for the loaded model, and frees used states on a thread of its own.
class DecodingStates {
public:
    DecodingStates() = default;
    ~DecodingStates(); // frees the prepared state and every queued one, then ends the freeing thread
    DecodingStates(const DecodingStates&) = delete;
    DecodingStates& operator=(const DecodingStates&) = delete;

    // Makes a state for `context` unless one is ready for it; a state prepared for another model is let go.
    // Blocks for as long as the library takes: call it where nobody waits (a recording start's worker).
    Result<void> prepare(const std::shared_ptr<Context>& context);

    // The prepared state if it was made for `context` (waiting for a preparation under way), else a new one.
    // A state is handed out once.
    Result<DecodingState> take(const std::shared_ptr<Context>& context);

    // Frees `state` on the freeing thread (on the caller's when that thread cannot be started).
    void release(DecodingState state);

    // Lets the prepared state go, if any: a dictation that will not be transcribed, a model switch.
    void discard_prepared();

private:
    void release_prepared(); // the caller holds prepared_mutex_
    void free_queued();

    // Held while a state is made, so that a take waits for a preparation under way instead of making another.
    std::mutex prepared_mutex_;
    std::optional<DecodingState> prepared_;

    std::mutex queue_mutex_;
    std::condition_variable queued_;
    std::vector<DecodingState> to_free_;
    bool stopping_ = false;
    std::thread freeing_; // started with the first release
};

} // namespace whisper
