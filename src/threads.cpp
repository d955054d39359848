/*
 * Runs callables on named threads and stops their exceptions in run_contained, which logs them and
 * passes them to an optional process-wide observer. Both ways of starting a thread hand a
 * heap-allocated Start to thread_root, which owns it from then on. spawn gives the caller a thread
 * to join or detach, whereas run_with_stack joins before returning and so can report the result.
 */
#include "threads.hpp"

#include "log.hpp"

#include <atomic>
#include <exception>
#include <memory>

#include <pthread.h>

namespace threads {

namespace {

std::atomic<FailureObserver> failure_observer{nullptr};

// Must be called from inside a catch block, since std::current_exception() is null outside one.
void tell_observer(std::string_view what) noexcept {
    if (const FailureObserver observer = failure_observer.load()) {
        try {
            observer(what, std::current_exception());
        } catch (...) {
            logging::line("thread", "{}: its failure could not be reported", what);
        }
    }
}

} // namespace

void observe_failures(FailureObserver observer) {
    failure_observer.store(observer);
}

bool run_contained(std::string_view what, const std::function<void()>& body) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        logging::line("thread", "{} ended: {}", what, e.what());
        tell_observer(what);
    } catch (...) {
        logging::line("thread", "{} ended: unknown failure", what);
        tell_observer(what);
    }
    return false;
}

namespace {

struct Start {
    std::string name;
    std::function<void()> body;
    // Null when nobody waits for the result; otherwise it must stay valid until the thread has
    // ended.
    bool* succeeded;
};

extern "C" void* thread_root(void* raw) {
    std::unique_ptr<Start> start(static_cast<Start*>(raw));
    // The kernel keeps at most 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    const bool ok = run_contained(start->name, start->body);
    if (start->succeeded) {
        *start->succeeded = ok;
    }
    return nullptr;
}

} // namespace

std::thread spawn(std::string name, std::function<void()> body) {
    return std::thread([name = std::move(name), body = std::move(body)]() mutable {
        thread_root(new Start{std::move(name), std::move(body), nullptr});
    });
}

bool run_with_stack(std::string name, std::size_t stack_size, std::function<void()> body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_size);
    bool ok = false;
    pthread_t handle;
    auto* start = new Start{std::move(name), std::move(body), &ok};
    const int rc = pthread_create(&handle, &attr, thread_root, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread exists to take ownership, so the argument is freed here.
        delete start;
        return false;
    }
    // Joining keeps `ok` alive while the thread writes to it and makes that write visible here.
    pthread_join(handle, nullptr);
    return ok;
}

} // namespace threads
