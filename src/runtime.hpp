#pragma once
// The asynchronous task runtime: a task pool for asynchronous commands and background tasks, a pool of
// blocking workers for transcription and file work, threads of their own for work that blocks for long
// (downloads, model loads), and steady timers.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include <tl/expected.hpp>

namespace runtime {

// A pending timer. A cancel() that returns before the callback has begun means it never runs, even when
// the timer was already due.
class TimerHandle {
public:
    TimerHandle() = default;
    TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled, std::function<void()> stop_timer)
        : cancelled_(std::move(cancelled)), stop_timer_(std::move(stop_timer)) {}
    void cancel() {
        if (cancelled_) {
            cancelled_->store(true);
        }
        if (stop_timer_) {
            stop_timer_();
        }
    }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_; // looked at right before the callback runs
    std::function<void()> stop_timer_;             // frees the timer early; correctness does not rest on it
};

class Runtime {
public:
    Runtime(unsigned task_threads, unsigned blocking_threads);
    ~Runtime(); // finishes queued work, then joins every thread
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on the task pool. Whatever it throws is logged under `name` and ends only that task.
    void spawn(std::string name, std::function<void()> task);

    // Runs `work` on a blocking worker. A failure that should not happen comes back as an error text.
    template <typename F>
    auto spawn_blocking(F work) -> std::future<tl::expected<std::invoke_result_t<F>, std::string>> {
        using T = std::invoke_result_t<F>;
        auto promise = std::make_shared<std::promise<tl::expected<T, std::string>>>();
        auto future = promise->get_future();
        post_blocking([promise, work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<T>) {
                    work();
                    promise->set_value({});
                } else {
                    promise->set_value(work());
                }
            } catch (const std::exception& e) {
                promise->set_value(tl::unexpected(std::string(e.what())));
            } catch (...) {
                promise->set_value(tl::unexpected(std::string("blocking task failed")));
            }
        });
        return future;
    }

    // Runs `task` on a thread of its own, for work that blocks for seconds or minutes: it must never hold a
    // thread that a stop needs. Whatever it throws is logged. The destructor waits for it. False when no
    // thread could be started; the task has not run then.
    [[nodiscard]] bool spawn_thread(std::string name, std::function<void()> task);

    // Runs `task` on the task pool once `delay` has passed.
    TimerHandle after(std::chrono::milliseconds delay, std::string name, std::function<void()> task);

private:
    void post_blocking(std::function<void()> work);

    struct Pools;
    std::unique_ptr<Pools> pools_;
};

} // namespace runtime
