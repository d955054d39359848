#include "runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "threads.hpp"

namespace runtime {

struct Runtime::Pools {
    Pools(unsigned task_threads, unsigned blocking_threads) : tasks(task_threads), blocking(blocking_threads) {
        timer_thread = threads::spawn("runtime-timers", [this] { timers.run(); });
    }
    asio::thread_pool tasks;
    asio::thread_pool blocking;
    asio::io_context timers;
    asio::executor_work_guard<asio::io_context::executor_type> keep_timers = asio::make_work_guard(timers);
    std::thread timer_thread;
};

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : pools_(std::make_unique<Pools>(task_threads, blocking_threads)) {}

Runtime::~Runtime() {
    pools_->keep_timers.reset();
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

void Runtime::post_blocking(std::function<void()> work) {
    asio::post(pools_->blocking, std::move(work));
}

TimerHandle Runtime::after(std::chrono::milliseconds delay, std::string name, std::function<void()> task) {
    auto timer = std::make_shared<asio::steady_timer>(pools_->timers, delay);
    timer->async_wait([this, timer, name = std::move(name), task = std::move(task)](const std::error_code& ec) mutable {
        if (!ec) {
            spawn(std::move(name), std::move(task));
        }
    });
    return TimerHandle([timer, &timers = pools_->timers] { asio::post(timers, [timer] { timer->cancel(); }); });
}

} // namespace runtime
