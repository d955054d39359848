#pragma once
// The global hotkey: a supervisor thread that waits for the desktop to allow key observation, has the tap of
// hotkey/platform.hpp installed on the main thread and watches it, and an emitter thread that turns the tap's
// signals into the overlay, the hotkey events and the recording's start and stop.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "app_handle.hpp"
#include "hotkey/channel.hpp"

namespace hotkey::listener {

enum class HotkeySignal : std::uint8_t {
    Start = 0,  // the combination has just become held
    Stop = 1,   // the combination has just been released
    Cancel = 2, // another key was pressed during the hold: a shortcut, whose recording is dropped
};

// One signal with, for a Start, the recording-control ticket taken when the combination went down: a Stop that
// reaches recording control first makes that Start change nothing.
struct SignalMessage {
    HotkeySignal signal = HotkeySignal::Start;
    std::uint64_t start_ticket = 0;
    bool operator==(const SignalMessage&) const = default;
};

using SignalSender = channel::Sender<SignalMessage>;
using SignalReceiver = channel::Receiver<SignalMessage>;

// The sending end of the hotkey channel; empty until the supervisor stores one.
struct SenderCell {
    std::mutex mutex;
    std::optional<SignalSender> sender;
};
inline SenderCell HOTKEY_TX;

// Sends one signal into the hotkey channel. The cell's lock is only ever held for a store or a push, so a sender
// waits for it rather than lose a Stop; a signal is dropped only while no sender is stored (or the receiver is
// gone). Any thread, the tap's callback included.
void send_signal(SignalMessage message);

// The supervisor's pauses and waits.
struct Timings {
    std::chrono::milliseconds trust_poll{2'000};
    std::chrono::milliseconds settle{500};
    std::chrono::milliseconds install_answer{5'000};
    std::chrono::milliseconds install_retry{2'000};
    std::chrono::milliseconds watchdog{2'000};
    std::chrono::milliseconds emitter_wake{60'000};
};

// Logs and starts the thread "hotkey-supervisor", then returns. `app` lives as long as the process. Called once
// on the main thread, from the setup hook.
void start_hotkey_listener(const AppHandle& app);

// The supervisor: waits for trust, stores the channel, installs the tap, starts the emitter, then posts the
// watchdog for ever.
[[noreturn]] void supervisor_loop(const AppHandle& app, const Timings& timings = {});

// The supervisor's steps, in order.
void wait_for_accessibility(const AppHandle& app, const Timings& timings);
SignalReceiver open_channel();
// Posts install attempts to the main thread until one succeeds; returns the number of the attempt that did.
std::uint32_t install_until_active(const AppHandle& app, const Timings& timings);

// On the main thread: installs the tap and announces a success; whether it did.
bool install_tap_on_main(const AppHandle& app);

// Turns signals into actions until the channel is disconnected; never waits for an action to finish.
void emitter_loop(SignalReceiver receiver, const AppHandle& app,
                  std::chrono::milliseconds wake = Timings{}.emitter_wake);

// Posts a closure that emits `event` with payload null to every window, and logs the outcome.
void emit_on_main(const AppHandle& app, std::string_view event);

// On the main thread: starts a recording for the hotkey with the ticket of the combination's press.
void hotkey_start_on_main(const AppHandle& app, std::uint64_t start_ticket);

// On the runtime: stops the recording for the hotkey (for a Cancel, drops it unheard), then lets the overlay hide
// again after dictation `round`.
void hotkey_stop_task(const AppHandle& app, std::uint64_t round, HotkeySignal signal = HotkeySignal::Stop);

} // namespace hotkey::listener
