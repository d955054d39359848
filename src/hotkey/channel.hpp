/*
 * Passes values between threads through one locked queue that both ends share by shared_ptr.
 * make_channel creates the queue and its two ends; send appends under the lock and wakes the
 * receiver, and receive_for takes from the front, so values come out in the order they went in.
 * The sender count and the receiver flag stored in the queue tell each end when the other has
 * gone.
 */
#pragma once
// An unbounded multi-producer, single-consumer channel. A send never waits for room; it fails only once the
// receiver is gone. The receiver learns that every sender is gone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace hotkey::channel {

// The mutex guards items, senders and receiver_alive; both ends touch them only while holding it.
template <typename T> struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

template <typename T> class Sender {
public:
    explicit Sender(std::shared_ptr<Queue<T>> queue) : queue_(std::move(queue)) { attach(); }
    Sender(const Sender& other) : queue_(other.queue_) { attach(); }
    // A move carries the queue pointer along and leaves the count as it was. The moved-from sender
    // has no queue, so it must not send; its destructor returns early.
    Sender(Sender&& other) noexcept = default;
    // The argument is a copy or a moved value that is swapped in; the old queue leaves with it,
    // and its destructor lowers that queue's count.
    Sender& operator=(Sender other) noexcept {
        std::swap(queue_, other.queue_);
        return *this;
    }
    ~Sender() {
        if (!queue_) {
            return;
        }
        std::lock_guard guard(queue_->mutex);
        if (--queue_->senders == 0) {
            // Without this wake-up the receiver would sit out its whole timeout before it noticed
            // the last sender going.
            queue_->ready.notify_all();
        }
    }

    // False when the receiver is gone.
    bool send(T value) const {
        {
            std::lock_guard guard(queue_->mutex);
            if (!queue_->receiver_alive) {
                return false;
            }
            queue_->items.push_back(std::move(value));
        }
        // Notified after the lock is released, so the woken receiver does not run straight into a
        // held mutex.
        queue_->ready.notify_one();
        return true;
    }

private:
    void attach() {
        std::lock_guard guard(queue_->mutex);
        ++queue_->senders;
    }

    std::shared_ptr<Queue<T>> queue_;
};

enum class Received { Value, Timeout, Disconnected };

template <typename T> class Receiver {
public:
    explicit Receiver(std::shared_ptr<Queue<T>> queue) : queue_(std::move(queue)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (queue_) {
            std::lock_guard guard(queue_->mutex);
            queue_->receiver_alive = false;
            // Senders may keep the queue alive long after this, so values that nobody will receive
            // are freed now.
            queue_->items.clear();
        }
    }

    // Waits up to `timeout` for the next value; items sent before the last sender went are still received.
    template <typename Rep, typename Period>
    std::pair<Received, std::optional<T>> receive_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(queue_->mutex);
        // The condition is tested under the lock before sleeping and after each wake-up, so
        // neither an earlier send nor a spurious wake-up is misread.
        const bool woke =
            queue_->ready.wait_for(lock, timeout, [&] { return !queue_->items.empty() || queue_->senders == 0; });
        if (!queue_->items.empty()) {
            T value = std::move(queue_->items.front());
            queue_->items.pop_front();
            return {Received::Value, std::move(value)};
        }
        // With no items left, a true result can only mean that senders is 0.
        return {woke ? Received::Disconnected : Received::Timeout, std::nullopt};
    }

private:
    std::shared_ptr<Queue<T>> queue_;
};

template <typename T> std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto queue = std::make_shared<Queue<T>>();
    // Building the sender raises the count from 0 to 1, so the receiver does not report
    // Disconnected before anything was sent.
    return {Sender<T>(queue), Receiver<T>(queue)};
}

} // namespace hotkey::channel
