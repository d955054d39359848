#pragma once
// The hotkey's platform layer: the tap on the modifier state and the other keys, the decision when the
// combination (Alt + Ctrl, option_flag and command_flag) becomes held or released or turns out to be a shortcut,
// the deferred check of a suspected release, and the recovery actions that keep the tap alive. Its statics are
// process-wide.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/key_tap.hpp"
#include "platform/keyboard.hpp"

namespace hotkey::listener::platform {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint64_t combination_mask = ::platform::option_flag | ::platform::command_flag; // 0x180000
inline constexpr auto release_verification_delay = std::chrono::milliseconds(80);

// What the tap reads besides its statics. Set once by the supervisor before the first installation.
struct Devices {
    std::shared_ptr<::platform::KeyTaps> taps;
    std::shared_ptr<::platform::Keyboard> keyboard; // the hardware state, on a connection of its own
    std::function<std::uint64_t()> start_ticket;    // recording control's, taken when the combination goes down
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// Release verifications by deadline; several may share one.
class DeadlineQueue {
public:
    void push(Clock::time_point deadline, std::uint64_t generation) { entries_.emplace(deadline, generation); }
    std::optional<Clock::time_point> next() const {
        return entries_.empty() ? std::nullopt : std::optional(entries_.begin()->first);
    }
    // Removes and returns the generations due by `now`, earliest first.
    std::vector<std::uint64_t> take_due(Clock::time_point now) {
        std::vector<std::uint64_t> due;
        auto it = entries_.begin();
        for (; it != entries_.end() && it->first <= now; ++it) {
            due.push_back(it->second);
        }
        entries_.erase(entries_.begin(), it);
        return due;
    }

private:
    std::multimap<Clock::time_point, std::uint64_t> entries_;
};

struct EventTapCell {
    std::mutex mutex;
    std::unique_ptr<::platform::KeyTap> tap;
};

struct VerifierQueue {
    std::mutex mutex;
    std::condition_variable wake;
    DeadlineQueue pending;
};

inline Devices TAP_DEVICES;
// The installed tap; a later installation replaces (and so removes) the earlier one.
inline EventTapCell EVENT_TAP;
// Whether the combination is considered held.
inline std::atomic<bool> PREV_BOTH{false};
// Whether the current hold is a shortcut (another key went down with it): its release stops nothing.
inline std::atomic<bool> SHORTCUT{false};
// Generation of the latest press or suspected release; a verification acts only while it still holds its own.
inline std::atomic<std::uint64_t> STOP_VERIFY_GEN{0};
// Never destroyed: the verifier thread waits on it until the process ends.
inline VerifierQueue& VERIFY_QUEUE = *new VerifierQueue;

// Main thread: creates the tap on the main loop and stores it; false (with its line) when it cannot be made.
bool install_tap();
// Main thread: the tap's callback.
void tap_callback(const ::platform::TapEvent& event);
// Main thread: enables the stored tap again, if there is one and its lock is free.
void reenable_tap();
// Main thread, every 2 s: re-enables the tap and sends the Stop of a release the callback never saw.
void tap_watchdog();

// Queues the check of a suspected release for 80 ms from now; the verifier thread runs it.
void schedule_release_verification(std::uint64_t generation);
// The check itself: a Stop when the generation is still the latest and the hardware shows the release.
void verify_release(std::uint64_t generation);
// Runs every queued verification that is due; returns how many ran. The verifier thread's step.
std::size_t verify_due();
// Starts the one long-lived thread "hotkey-verifier" that runs the verifications at their deadlines.
void start_verifier();

} // namespace hotkey::listener::platform
