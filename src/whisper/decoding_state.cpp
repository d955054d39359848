#include "whisper/decoding_state.hpp"

#include <atomic>
#include <system_error>

#include <malloc.h>

#include "whisper/params.hpp"

namespace whisper {
namespace {

std::atomic<std::int64_t> live_states{0};

} // namespace

void DecodingState::Free::operator()(whisper_state* state) const noexcept {
    try {
        whisper_free_state(state);
    } catch (...) {
        // Nothing may leave a deleter; the memory is lost at worst.
    }
    live_states.fetch_sub(1);
}

DecodingState::DecodingState(std::shared_ptr<Context> context, whisper_state* state) noexcept
    : context_(std::move(context)), state_(state) {
    live_states.fetch_add(1);
}

Result<DecodingState> DecodingState::create(std::shared_ptr<Context> context) {
    if (!context) {
        return unexpected(AppError::model_not_loaded());
    }
    whisper_state* raw = nullptr;
    try {
        raw = whisper_init_state(context->raw());
    } catch (...) {
        raw = nullptr;
    }
    if (raw == nullptr) {
        return unexpected(AppError::whisper("create state: Failed to create a new whisper context."));
    }
    return DecodingState(std::move(context), raw);
}

std::int64_t live_decoding_states() {
    return live_states.load();
}

DecodingStates::~DecodingStates() {
    {
        const std::lock_guard lock(queue_mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    if (freeing_.joinable()) {
        freeing_.join();
    }
}

Result<void> DecodingStates::prepare(const std::shared_ptr<Context>& context) {
    const std::lock_guard lock(prepared_mutex_);
    if (prepared_ && prepared_->context() == context) {
        return {};
    }
    release_prepared();
    auto made = DecodingState::create(context);
    if (!made) {
        return unexpected(made.error());
    }
    prepared_.emplace(std::move(*made));
    return {};
}

Result<DecodingState> DecodingStates::take(const std::shared_ptr<Context>& context) {
    {
        const std::lock_guard lock(prepared_mutex_);
        // The context is held by the state, so an equal pointer is the same model, never a new one at a reused
        // address.
        if (prepared_ && prepared_->context() == context) {
            DecodingState state = std::move(*prepared_);
            prepared_.reset();
            return state;
        }
        release_prepared(); // made for another model
    }
    return DecodingState::create(context);
}

void DecodingStates::discard_prepared() {
    const std::lock_guard lock(prepared_mutex_);
    release_prepared();
}

void DecodingStates::release_prepared() {
    if (prepared_) {
        release(std::move(*prepared_));
        prepared_.reset();
    }
}

void DecodingStates::release(DecodingState state) {
    {
        const std::lock_guard lock(queue_mutex_);
        if (!freeing_.joinable() && !stopping_) {
            try {
                freeing_ = std::thread([this] { free_queued(); });
            } catch (const std::system_error&) {
                // No thread to be had: `state` is freed right here when this function returns.
            }
        }
        if (freeing_.joinable()) {
            to_free_.push_back(std::move(state));
        }
    }
    queued_.notify_one();
}

void DecodingStates::free_queued() {
    std::unique_lock lock(queue_mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || !to_free_.empty(); });
        if (to_free_.empty()) {
            return; // stopping, and nothing is left
        }
        std::vector<DecodingState> batch;
        batch.swap(to_free_);
        lock.unlock();
        batch.clear(); // the slow part, outside the lock
        // A state's buffers come from whichever worker made it, and the allocator keeps what a thread frees
        // for later: without the trim an idle application would hold the memory of its last dictations.
        ::malloc_trim(0);
        lock.lock();
    }
}

} // namespace whisper
