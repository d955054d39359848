/*
 * Runs work on two Asio thread pools, on detached threads of their own and on timers served by one
 * more thread. A due timer only posts its task to the task pool, so callers' tasks never run on
 * the timer thread. Pools holds the shared state, and the destructor winds it down in a fixed
 * order: own threads, timers, task pool, blocking pool.
 */
#include "runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "threads.hpp"

namespace runtime {

struct Runtime::Pools {
    Pools(unsigned task_threads, unsigned blocking_threads) : tasks(task_threads), blocking(blocking_threads) {
        // Started in the body, once every member exists; keep_timers already holds timers open, so
        // run() does not return while no timer is pending.
        timer_thread = threads::spawn("runtime-timers", [this] { timers.run(); });
    }
    asio::thread_pool tasks;
    asio::thread_pool blocking;
    asio::io_context timers;
    asio::executor_work_guard<asio::io_context::executor_type> keep_timers = asio::make_work_guard(timers);
    std::thread timer_thread;
    // Threads of their own still running; the runtime ends only after the last one.
    std::mutex own_mutex;
    std::condition_variable own_done;
    unsigned own_running = 0;
};

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : pools_(std::make_unique<Pools>(task_threads, blocking_threads)) {}

Runtime::~Runtime() {
    {
        std::unique_lock lock(pools_->own_mutex);
        pools_->own_done.wait(lock, [this] { return pools_->own_running == 0; });
    }
    pools_->keep_timers.reset();
    // Pending timers are dropped and their tasks never run; stopping them before the joins means
    // none can post to a finished pool.
    pools_->timers.stop();
    if (pools_->timer_thread.joinable()) {
        pools_->timer_thread.join();
    }
    pools_->tasks.join();
    pools_->blocking.join();
}

void Runtime::spawn(std::string name, std::function<void()> task) {
    asio::post(pools_->tasks, [name = std::move(name), task = std::move(task)] { threads::run_contained(name, task); });
}

bool Runtime::spawn_thread(std::string name, std::function<void()> task) {
    {
        std::lock_guard lock(pools_->own_mutex);
        // Counted before the thread exists, or the destructor could see zero during a start; the
        // catch below takes it back when no thread started.
        ++pools_->own_running;
    }
    auto finished = [pools = pools_.get()] {
        std::lock_guard lock(pools->own_mutex);
        --pools->own_running;
        // Notified under the lock, so the destructor cannot leave its wait and free own_done
        // during this call.
        pools->own_done.notify_all();
    };
    try {
        auto body = [name, task = std::move(task), finished] {
            threads::run_contained(name, task);
            finished();
        };
        threads::spawn(std::move(name), std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        finished();
        return false;
    }
}

void Runtime::post_blocking(std::function<void()> work) {
    asio::post(pools_->blocking, std::move(work));
}

TimerHandle Runtime::after(std::chrono::milliseconds delay, std::string name, std::function<void()> task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto timer = std::make_shared<asio::steady_timer>(pools_->timers, delay);
    timer->async_wait(
        [this, timer, cancelled, name = std::move(name), task = std::move(task)](const std::error_code& ec) mutable {
            if (ec) {
                return;
            }
            // Read where the task would run: a cancel may come after the timer is due, while the task is queued.
            spawn(std::move(name), [cancelled, task = std::move(task)] {
                if (!cancelled->load()) {
                    task();
                }
            });
        });
    // A steady_timer must not be used from two threads at once, so the cancel is posted to the
    // timer thread.
    return TimerHandle(cancelled,
                       [timer, &timers = pools_->timers] { asio::post(timers, [timer] { timer->cancel(); }); });
}

} // namespace runtime
