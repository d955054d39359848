#include "hotkey/platform.hpp"

#include "hotkey/listener.hpp"
#include "log.hpp"
#include "threads.hpp"

namespace hotkey::listener::platform {
namespace {

bool holds_both(std::uint64_t flags) {
    return (flags & combination_mask) == combination_mask;
}

// The hardware's modifiers now; a keyboard that cannot be read counts as nothing held, so that a failing
// display ends a dictation rather than leave the microphone on.
std::uint64_t hardware_flags() {
    if (!TAP_DEVICES.keyboard) {
        return 0;
    }
    return TAP_DEVICES.keyboard->modifier_flags().value_or(0);
}

void send_stop() {
    send_signal({HotkeySignal::Stop});
}

// Whether a key that is not a modifier is down now. Unreadable counts as none: the dictation goes ahead.
bool other_key_held() {
    return TAP_DEVICES.keyboard && TAP_DEVICES.keyboard->other_key_down().value_or(false);
}

// For a hold that has just ended: whether it owes a Stop. A shortcut's recording was dropped already.
bool release_owes_stop() {
    if (SHORTCUT.exchange(false)) {
        logging::line("hotkey", "combo released after a shortcut - nothing to stop");
        return false;
    }
    return true;
}

std::uint64_t start_ticket() {
    return TAP_DEVICES.start_ticket ? TAP_DEVICES.start_ticket() : 0;
}

void on_tap_disabled(std::uint32_t type) {
    logging::line("hotkey", "tap disabled (type=0x{:x}) - re-enabling", type);
    reenable_tap();
    if (holds_both(hardware_flags())) {
        PREV_BOTH.store(true);
        return;
    }
    // A release during the outage still ends the dictation.
    if (PREV_BOTH.exchange(false) && release_owes_stop()) {
        logging::line("hotkey", "re-enabled: session released → Stop");
        send_stop();
    }
}

void on_flags_changed(std::uint64_t flags) {
    const bool both = holds_both(flags);
    if (both == PREV_BOTH.load()) {
        return;
    }
    if (both) {
        STOP_VERIFY_GEN.fetch_add(1);
        // A key already down when the combination completes makes it a shortcut from the start (Ctrl+T, then
        // Alt): nothing starts, and its release stops nothing.
        const bool shortcut = other_key_held();
        SHORTCUT.store(shortcut);
        if (!PREV_BOTH.exchange(true)) {
            if (shortcut) {
                logging::line("hotkey", "combo with another key down (flags=0x{:08x}) - shortcut, no dictation", flags);
                return;
            }
            logging::line("hotkey", "combo → Start  (flags=0x{:08x})", flags);
            send_signal({HotkeySignal::Start, start_ticket()});
        }
        return;
    }
    const std::uint64_t hardware = hardware_flags();
    if (!holds_both(hardware)) {
        if (PREV_BOTH.exchange(false) && release_owes_stop()) {
            logging::line("hotkey", "combo → Stop  (flags=0x{:08x})", flags);
            send_stop();
        }
        return;
    }
    logging::line("hotkey", "possible spurious release (event=0x{:08x}, session=0x{:08x}) - verifying…", flags,
                  hardware);
    schedule_release_verification(STOP_VERIFY_GEN.fetch_add(1) + 1);
}

// A key that is not a modifier went down: during a hold, the hold is a shortcut (Ctrl+Alt+T, Ctrl+Alt+Right)
// and its dictation is dropped. Shift or Super joining do not come here.
void on_other_key() {
    if (PREV_BOTH.load() && !SHORTCUT.exchange(true)) {
        logging::line("hotkey", "combo + key → Cancel (a shortcut, not a dictation)");
        send_signal({HotkeySignal::Cancel});
    }
}

} // namespace

bool install_tap() {
    if (!TAP_DEVICES.taps) {
        logging::line("hotkey", "CGEventTapCreate returned null (accessibility denied?)");
        return false;
    }
    auto tap = TAP_DEVICES.taps->create(tap_callback);
    if (!tap) {
        logging::write_line("hotkey", tap.error() == ::platform::TapFailure::NoTap
                                          ? "CGEventTapCreate returned null (accessibility denied?)"
                                          : "CFMachPortCreateRunLoopSource returned null");
        return false;
    }
    {
        // An attempt that timed out may install late: its tap goes, so no event arrives twice.
        std::lock_guard guard(EVENT_TAP.mutex);
        EVENT_TAP.tap = std::move(*tap);
    }
    logging::line("hotkey", "CGEventTap installed on main run loop ✓");
    return true;
}

void tap_callback(const ::platform::TapEvent& event) {
    if (event.type == ::platform::tap_disabled_by_timeout || event.type == ::platform::tap_disabled_by_user_input) {
        on_tap_disabled(event.type);
    } else if (event.type == ::platform::flags_changed_event) {
        on_flags_changed(event.flags);
    } else if (event.type == ::platform::key_down_event) {
        on_other_key();
    }
}

void reenable_tap() {
    std::unique_lock lock(EVENT_TAP.mutex, std::try_to_lock);
    if (lock && EVENT_TAP.tap) {
        EVENT_TAP.tap->enable();
    }
}

void tap_watchdog() {
    reenable_tap();
    if (PREV_BOTH.load() && !holds_both(hardware_flags()) && PREV_BOTH.exchange(false) && release_owes_stop()) {
        logging::line("hotkey", "watchdog: session released → Stop");
        send_stop();
    }
}

void schedule_release_verification(std::uint64_t generation) {
    {
        std::lock_guard guard(VERIFY_QUEUE.mutex);
        VERIFY_QUEUE.pending.push(TAP_DEVICES.now() + release_verification_delay, generation);
    }
    VERIFY_QUEUE.wake.notify_one();
}

void verify_release(std::uint64_t generation) {
    if (STOP_VERIFY_GEN.load() != generation) {
        return;
    }
    if (holds_both(hardware_flags())) {
        logging::line("hotkey", "deferred: modifiers still held - spurious release");
        return;
    }
    if (PREV_BOTH.exchange(false) && release_owes_stop()) {
        logging::line("hotkey", "deferred: confirmed release → Stop");
        send_stop();
    }
}

std::size_t verify_due() {
    std::vector<std::uint64_t> due;
    {
        std::lock_guard guard(VERIFY_QUEUE.mutex);
        due = VERIFY_QUEUE.pending.take_due(TAP_DEVICES.now());
    }
    for (const std::uint64_t generation : due) {
        verify_release(generation);
    }
    return due.size();
}

void start_verifier() {
    threads::spawn("hotkey-verifier", [] {
        for (;;) {
            {
                std::unique_lock lock(VERIFY_QUEUE.mutex);
                if (const auto next = VERIFY_QUEUE.pending.next()) {
                    VERIFY_QUEUE.wake.wait_until(lock, *next);
                } else {
                    VERIFY_QUEUE.wake.wait(lock);
                }
            }
            verify_due();
        }
    }).detach();
}

} // namespace hotkey::listener::platform
