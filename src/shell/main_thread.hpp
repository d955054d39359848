#pragma once
// The main thread's one FIFO queue. Any thread posts closures; the GLib main loop runs them in the order they
// were posted, each on the main thread. Events to the windows go through the same queue, so an event emitted
// after a posted task reaches the pages after that task has run.

#include <functional>

#include "app_handle.hpp"

namespace shell {

// Marks the calling thread as the main thread. Called once, before the main loop starts.
void init_main_thread();
bool is_main_thread();

// Queues `task` for the main loop. Callable from any thread, the main thread included.
void post(std::function<void()> task);
// Runs `task` at once when on the main thread, otherwise posts it.
void invoke(std::function<void()> task);

// Ends the process with a fatal message when called off the main thread. Every function that touches GTK
// calls it first.
// (The caller's place comes from the compiler's builtins rather than std::source_location, which clang-tidy's
// clang 14 cannot read from libstdc++ 12.)
void assert_main_thread(const char* function = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
                        int line = __builtin_LINE());

// The core's view of the queue.
class MainLoopThread : public MainThread {
public:
    void post(std::function<void()> task) override { shell::post(std::move(task)); }
    bool is_main_thread() const override { return shell::is_main_thread(); }
};

} // namespace shell
