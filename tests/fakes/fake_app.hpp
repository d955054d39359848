#pragma once
// A state-tracking stand-in for the running application: a data directory of the test's choosing, a record
// of every emitted event, managed state, and a main thread that runs posted tasks when the test drains it.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_handle.hpp"

namespace fakes {

struct EmittedEvent {
    std::string name;
    json_io::Json payload;
};

class FakeMainThread : public MainThread {
public:
    void post(std::function<void()> task) override {
        std::lock_guard guard(mutex_);
        queue_.push_back(std::move(task));
    }
    bool is_main_thread() const override { return std::this_thread::get_id() == main_id_; }

    // Runs every queued task (and the tasks they post) on the calling thread, which counts as the main thread.
    std::size_t drain() {
        main_id_ = std::this_thread::get_id();
        std::size_t ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard guard(mutex_);
                if (queue_.empty()) {
                    return ran;
                }
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
            ++ran;
        }
    }
    void become_main_thread() { main_id_ = std::this_thread::get_id(); }
    // Drops every queued task without running it, as a main loop that has ended would.
    std::size_t discard() {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard guard(mutex_);
            dropped.swap(queue_);
        }
        return dropped.size();
    }
    std::size_t pending() const {
        std::lock_guard guard(mutex_);
        return queue_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::atomic<std::thread::id> main_id_{std::this_thread::get_id()}; // read by workers while drain() runs
};

class FakeApp : public AppHandle {
public:
    explicit FakeApp(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

    tl::expected<std::filesystem::path, std::string> app_data_dir() const override {
        if (!data_dir_) {
            return tl::unexpected(std::string("unknown path"));
        }
        return *data_dir_;
    }
    tl::expected<void, std::string> emit(std::string_view event, const json_io::Json& payload) const override {
        std::lock_guard guard(mutex_);
        events_.push_back({std::string(event), payload});
        if (fail_emit_) {
            return tl::unexpected(std::string("no window"));
        }
        return {};
    }
    ManagedState& managed() const override { return managed_; }
    MainThread& main_thread() const override { return main_; }
    runtime::Runtime& runtime() const override { return runtime_; }
    void request_exit(int code) const override {
        std::lock_guard guard(mutex_);
        exit_requests_.push_back(code);
    }

    void forget_home() { data_dir_.reset(); }
    void fail_emits(bool fail) { fail_emit_ = fail; }
    std::vector<EmittedEvent> events() const {
        std::lock_guard guard(mutex_);
        return events_;
    }
    std::vector<std::string> event_names() const {
        std::lock_guard guard(mutex_);
        std::vector<std::string> names;
        for (const auto& e : events_) {
            names.push_back(e.name);
        }
        return names;
    }
    FakeMainThread& fake_main() const { return main_; }
    std::vector<int> exit_requests() const {
        std::lock_guard guard(mutex_);
        return exit_requests_;
    }

private:
    std::optional<std::filesystem::path> data_dir_;
    bool fail_emit_ = false;
    mutable std::mutex mutex_;
    mutable std::vector<EmittedEvent> events_;
    mutable std::vector<int> exit_requests_;
    mutable ManagedState managed_;
    mutable FakeMainThread main_;
    mutable runtime::Runtime runtime_{2, 2};
};

} // namespace fakes
