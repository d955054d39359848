#pragma once
// What the core needs of the running application: its data directory, events to every window, managed state,
// the main thread, the task runtime and quitting. The shell implements it; tests use tests/fakes/fake_app.hpp.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "json_io.hpp"
#include "managed_state.hpp"
#include "runtime.hpp"

class MainThread {
public:
    virtual ~MainThread() = default;
    // Queues `task` to run on the main thread, in FIFO order with every other posted task.
    virtual void post(std::function<void()> task) = 0;
    virtual bool is_main_thread() const = 0;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // The per-user application data directory, or the shell's description of why it cannot be resolved.
    virtual tl::expected<std::filesystem::path, std::string> app_data_dir() const = 0;

    // Sends an event to every window. Callable from any thread.
    virtual tl::expected<void, std::string> emit(std::string_view event, const json_io::Json& payload) const = 0;

    virtual ManagedState& managed() const = 0;
    virtual MainThread& main_thread() const = 0;
    // The task runtime behind asynchronous commands and background tasks.
    virtual runtime::Runtime& runtime() const = 0;

    // Asks the shell to end the process with `code`. Returns at once; the main loop then ends the process,
    // and nothing of the program's own runs after that.
    virtual void request_exit(int code) const = 0;
};
