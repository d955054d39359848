#pragma once
// Named threads that catch everything at their root: a failure ends only the thread it happens on.

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace threads {

// Starts `body` on a new thread named `name` (as the system shows it). An exception that reaches the root is
// logged as "[thread] <name> ended: <what>" and ends this thread alone.
std::thread spawn(std::string name, std::function<void()> body);

// Runs `body` on a short-lived thread with a stack of `stack_size` bytes and waits for it. Returns false when
// the thread could not be started or `body` threw.
bool run_with_stack(std::string name, std::size_t stack_size, std::function<void()> body);

// Runs `body`, logging and swallowing whatever it throws; for the roots of threads, tasks and C callbacks.
// Returns false when it threw.
bool run_contained(std::string_view what, const std::function<void()>& body) noexcept;

// Told of every exception that run_contained catches, with the name of what it ran, before the exception is
// swallowed. Set by crash reporting, which turns each into an error event; none by default. An observer that
// throws is ignored.
using FailureObserver = void (*)(std::string_view what, const std::exception_ptr& failure);
void observe_failures(FailureObserver observer);

} // namespace threads
