/*
 * Carries the hotkey from permission to recording with two long-lived threads and the main thread.
 * The supervisor waits for accessibility, sets up the devices, verifier and channel, installs the
 * tap, starts the emitter and then posts watchdog checks. Signals enter through send_signal and
 * HOTKEY_TX; the emitter turns them into page events and a recording start, stop or cancel. Starts
 * run on the main thread, while stops pass through it to a runtime task. Threads and closures hold
 * AppHandle by reference, so it must outlive them.
 */
#include "hotkey/listener.hpp"

#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "accessibility.hpp"
#include "commands/recording.hpp"
#include "hotkey/platform.hpp"
#include "log.hpp"
#include "overlay_window.hpp"
#include "platform/desktop.hpp"
#include "state.hpp"
#include "threads.hpp"

namespace hotkey::listener {
namespace {

std::string thread_for_log() {
    return fmt::format("ThreadId({})", ::gettid());
}

std::shared_ptr<::platform::Desktop> desktop_of(const AppHandle& app) {
    return app.managed().try_get<::platform::Desktop>();
}

// A missing Desktop or missing permissions count as not trusted, so wait_for_accessibility goes on
// polling until both are there and access is granted.
bool trusted(const AppHandle& app) {
    const auto desktop = desktop_of(app);
    return desktop && desktop->permissions && accessibility::is_trusted(*desktop->permissions);
}

// The tap reads the desktop's keyboard and takes recording control's start ticket.
void use_devices(const AppHandle& app) {
    const auto desktop = desktop_of(app);
    platform::TAP_DEVICES.taps = desktop ? desktop->key_taps : nullptr;
    platform::TAP_DEVICES.keyboard = desktop ? desktop->keyboard : nullptr;
    // The lookup happens once, when the closure is built, so AppState has to be managed by then;
    // otherwise the ticket is 0.
    platform::TAP_DEVICES.start_ticket = [state = app.managed().try_get<AppState>()] {
        return state ? commands::recording::start_ticket(*state) : 0;
    };
}

// A thread the hotkey cannot do without; failing to start one is not a value to report.
void spawn_detached(std::string name, std::function<void()> body, const char* failure) {
    try {
        // Nobody joins these threads, so whatever the body captures by reference has to live as
        // long as the thread does.
        threads::spawn(std::move(name), std::move(body)).detach();
    } catch (const std::system_error&) {
        throw std::runtime_error(failure);
    }
}

// The answer, or none when it did not come in time or its promise was dropped unkept.
std::optional<bool> answer_within(std::future<bool>& answer, std::chrono::milliseconds patience) {
    if (answer.wait_for(patience) != std::future_status::ready) {
        return std::nullopt;
    }
    // A promise destroyed without a value also makes the future ready, and get() then throws, so
    // being ready does not yet mean there is an answer.
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

} // namespace

void send_signal(SignalMessage message) {
    // The lock keeps open_channel from replacing the sender in the middle of a send. A signal that
    // comes before the channel is opened finds no sender and is dropped.
    std::lock_guard guard(HOTKEY_TX.mutex);
    if (HOTKEY_TX.sender) {
        (void)HOTKEY_TX.sender->send(message); // fails only when the emitter is gone
    }
}

void start_hotkey_listener(const AppHandle& app) {
    const auto desktop = desktop_of(app);
    const auto exe = desktop && desktop->permissions ? desktop->permissions->executable_path() : std::nullopt;
    logging::line("hotkey", "init - pid={} exe={}", ::getpid(), logging::optional_for_log(exe));
    // The wait for permission has no time limit, so it gets a thread of its own and the caller
    // returns at once.
    spawn_detached(
        "hotkey-supervisor", [&app] { supervisor_loop(app); }, "[hotkey] failed to spawn supervisor");
}

// Does not return. The order of the steps matters: devices and channel are in place before the tap
// is installed, so the first signal already has somewhere to go. Signals sent between the install
// and the emitter's start wait in the queue.
void supervisor_loop(const AppHandle& app, const Timings& timings) {
    logging::line("hotkey", "supervisor started (thread={})", thread_for_log());
    wait_for_accessibility(app, timings);
    use_devices(app);
    platform::start_verifier();
    // Shared because std::function needs a copyable closure and the receiver can only be moved;
    // the emitter moves it out of the pointer when it starts.
    auto receiver = std::make_shared<SignalReceiver>(open_channel());
    install_until_active(app, timings);
    logging::line("hotkey", "tap active on main run loop");
    spawn_detached(
        "hotkey-emitter",
        [receiver, &app, wake = timings.emitter_wake] { emitter_loop(std::move(*receiver), app, wake); },
        "[hotkey] failed to spawn emitter");
    logging::line("hotkey", "supervisor watchdog started");
    for (;;) {
        std::this_thread::sleep_for(timings.watchdog);
        // Posted so that the check runs on the main thread, where the tap was installed; this loop
        // does not wait for it.
        app.main_thread().post([] { platform::tap_watchdog(); });
    }
}

void wait_for_accessibility(const AppHandle& app, const Timings& timings) {
    if (trusted(app)) {
        logging::line("hotkey", "accessibility already granted");
        return;
    }
    logging::line("hotkey", "accessibility denied - polling every 2s");
    emit_on_main(app, "permission:accessibility_required");
    // The number of polls has no limit: no tap is installed while access is denied, and a later
    // grant is noticed at the next poll.
    for (;;) {
        std::this_thread::sleep_for(timings.trust_poll);
        const bool now_trusted = trusted(app);
        logging::line("hotkey", "poll → trusted={}", now_trusted);
        if (now_trusted) {
            break;
        }
    }
    logging::line("hotkey", "accessibility granted - settling 500ms");
    emit_on_main(app, "permission:accessibility_granted");
    // Only a fresh grant gets this pause; when access was there from the start, the early return
    // skips it.
    std::this_thread::sleep_for(timings.settle);
}

SignalReceiver open_channel() {
    auto [sender, receiver] = channel::make_channel<SignalMessage>();
    {
        std::lock_guard guard(HOTKEY_TX.mutex);
        // If that was the last sender of an older channel, its receiver still gets the queued
        // values and then Disconnected, which ends its emitter.
        HOTKEY_TX.sender = std::move(sender); // an earlier sender, if any, goes
    }
    logging::line("hotkey", "channel ready");
    // A structured binding is not moved implicitly on return, and a receiver cannot be copied, so
    // the move has to be spelled out.
    return std::move(receiver);
}

// Blocks until an install succeeds and returns the number of that attempt: two failures and then a
// success give 3.
std::uint32_t install_until_active(const AppHandle& app, const Timings& timings) {
    for (std::uint32_t attempt = 1;; ++attempt) {
        logging::line("hotkey", "installing event tap (attempt {})…", attempt);
        // The closure holds the only promise: if it is dropped unrun, the promise breaks and the wait ends at once.
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> installed = answer->get_future();
        app.main_thread().post([&app, answer] { answer->set_value(install_tap_on_main(app)); });
        // The wait is bounded, so a busy main thread leads to a retry instead of a hang. A closure
        // that runs after the timeout can still set its own promise, which it keeps alive through
        // the shared pointer.
        const std::optional<bool> ok = answer_within(installed, timings.install_answer);
        if (ok && *ok) {
            return attempt;
        }
        logging::write_line("hotkey", ok ? "tap install failed - retry in 2s" : "tap install timed out - retry in 2s");
        std::this_thread::sleep_for(timings.install_retry);
    }
}

bool install_tap_on_main(const AppHandle& app) {
    const bool ok = platform::install_tap();
    logging::line("hotkey", "install_tap → {}", ok);
    // Sent on success even when access was there from the start and wait_for_accessibility
    // announced nothing; after a fresh grant the pages are sent the event a second time. A failed
    // emit is logged and does not change the result.
    if (ok) {
        if (auto emitted = app.emit("permission:accessibility_granted", json_io::Json()); !emitted) {
            logging::line("hotkey", "emit granted error: {}", emitted.error());
        }
    }
    return ok;
}

void emitter_loop(SignalReceiver receiver, const AppHandle& app, std::chrono::milliseconds wake) {
    logging::line("hotkey", "emitter started (thread={})", thread_for_log());
    std::uint64_t round = 0; // the overlay's dictation round of the latest Start
    for (;;) {
        const auto [received, message] = receiver.receive_for(wake);
        if (received == channel::Received::Timeout) {
            continue;
        }
        if (received == channel::Received::Disconnected) {
            logging::line("hotkey", "emitter: channel disconnected - exiting");
            return;
        }
        if (message->signal == HotkeySignal::Start) {
            // The round is remembered so that the stop of this hold can name it to
            // maybe_rehide_overlay; the next Start overwrites it.
            round = overlay_window::show_overlay_for_hotkey(app);
            emit_on_main(app, "hotkey:start_recording");
            // The ticket travels in the message, so the start uses the value fixed when the signal
            // was sent, however late the main thread gets to it.
            app.main_thread().post([&app, ticket = message->start_ticket] { hotkey_start_on_main(app, ticket); });
        } else {
            // Both queued behind the Start's closure on the main thread: the stop can never begin first. A
            // cancelled hold ends for the pages as a stop that pasted nothing.
            emit_on_main(app, "hotkey:stop_recording");
            // The round is captured by value, because a new Start may change the variable before
            // the task runs. The main thread only hands the work on and does not run the stop or
            // cancel itself.
            app.main_thread().post([&app, round, signal = message->signal] {
                app.runtime().spawn("hotkey_stop_task",
                                    [&app, round, signal] { hotkey_stop_task(app, round, signal); });
            });
        }
    }
}

// The name is copied into a string because the closure runs later, when the text behind the
// caller's view may be gone.
void emit_on_main(const AppHandle& app, std::string_view event) {
    app.main_thread().post([&app, name = std::string(event)] {
        if (auto emitted = app.emit(name, json_io::Json()); emitted) {
            logging::line("hotkey", "emitted {}", name);
        } else {
            logging::line("hotkey", "emit {} error: {}", name, emitted.error());
        }
    });
}

void hotkey_start_on_main(const AppHandle& app, std::uint64_t start_ticket) {
    const auto state = app.managed().try_get<AppState>();
    if (!state) {
        logging::line("hotkey", "recording_start skipped - AppState unavailable");
        return;
    }
    // Nobody waits for this closure's result, so a failed start is reported through the log and a
    // page event.
    if (auto started = commands::recording::recording_start(app, *state, start_ticket); !started) {
        const std::string text = started.error().display();
        logging::line("hotkey", "recording_start failed: {}", text);
        (void)app.emit("recording:error", text);
    }
}

void hotkey_stop_task(const AppHandle& app, std::uint64_t round, HotkeySignal signal) {
    // The state declared here is in scope for the whole chain; the later branches use it without a
    // test because they are reached only when it is set.
    if (const auto state = app.managed().try_get<AppState>(); !state) {
        logging::line("hotkey", "recording_stop skipped - AppState unavailable");
    } else if (signal == HotkeySignal::Cancel) {
        (void)commands::recording::recording_cancel(app, *state);
    } else if (auto stopped = commands::recording::recording_stop(app, *state); !stopped) {
        const std::string text = stopped.error().display();
        logging::line("hotkey", "recording_stop failed: {}", text);
        (void)app.emit("recording:error", text);
    }
    // Runs after each branch, a missing AppState and a failed stop included, so those cases do not
    // skip the overlay's turn to hide. The round says which dictation is ending.
    overlay_window::maybe_rehide_overlay(app, round);
}

} // namespace hotkey::listener
