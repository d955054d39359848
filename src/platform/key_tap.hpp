#pragma once
// Observing the keyboard from the main loop, never grabbing it, for the dictation hotkey: the modifier state and
// the presses of every other key. Implemented with XKB state notifications and XInput raw key events in
// platform/linux/, and by tests/fakes/fake_key_tap.hpp.

#include <cstdint>
#include <functional>
#include <memory>

#include <tl/expected.hpp>

namespace platform {

// What a tap reports, in the numbering the hotkey layer uses whatever the desktop calls it.
inline constexpr std::uint32_t key_down_event = 10; // a key that is not a modifier went down
inline constexpr std::uint32_t flags_changed_event = 12;
inline constexpr std::uint32_t tap_disabled_by_timeout = 0xFFFFFFFE;
inline constexpr std::uint32_t tap_disabled_by_user_input = 0xFFFFFFFF;

struct TapEvent {
    std::uint32_t type = flags_changed_event;
    std::uint64_t flags = 0; // for a flags change, the modifier flags (platform/keyboard.hpp) after it
};

// Called on the main thread for every event of one tap.
using TapCallback = std::function<void(const TapEvent&)>;

// One installed tap; its events stop with it.
class KeyTap {
public:
    virtual ~KeyTap() = default;
    // Selects the events again; harmless when they are selected already.
    virtual void enable() = 0;
};

enum class TapFailure {
    NoTap,        // the keyboard cannot be observed (no display, or no XKB)
    NoLoopSource, // the tap's events cannot be brought to the main loop
};

class KeyTaps {
public:
    virtual ~KeyTaps() = default;
    // Creates a tap delivering to `callback` from the main loop, enabled. Call on the main thread.
    virtual tl::expected<std::unique_ptr<KeyTap>, TapFailure> create(TapCallback callback) = 0;
};

} // namespace platform
