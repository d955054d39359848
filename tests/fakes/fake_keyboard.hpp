#pragma once
// A keyboard whose modifier readings follow a script and which records every synthetic key it is asked for,
// with the moment of each reading and key. The held modifiers and the read count may be changed and read while
// another thread polls.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "paste.hpp"
#include "platform/keyboard.hpp"

namespace fakes {

class FakeKeyboard : public platform::Keyboard {
public:
    using Clock = std::chrono::steady_clock;

    tl::expected<std::uint64_t, std::string> modifier_flags() override {
        ++reads;
        last_read = Clock::now();
        if (read_error) {
            return tl::unexpected(*read_error);
        }
        if (flag_script.empty()) {
            return held_flags.load();
        }
        const std::uint64_t flags = flag_script.front();
        flag_script.pop_front();
        return flags;
    }
    tl::expected<bool, std::string> other_key_down() override { return key_down.load(); }
    tl::expected<void, std::string> release_modifiers() override {
        events.push_back("release modifiers");
        held_flags = held_flags & stuck_flags; // keys held on the physical keyboard stay down
        return {};
    }
    tl::expected<platform::FocusedWindow, std::string> focused_window() override {
        if (focus_error) {
            return tl::unexpected(*focus_error);
        }
        return focused;
    }
    tl::expected<void, std::string> post_paste_key(platform::PasteChord chord, bool down) override {
        const auto& failure = down ? down_error : up_error;
        const std::string name(paste::chord_name(chord));
        if (failure) {
            events.push_back(down ? "down failed" : "up failed");
            return tl::unexpected(*failure);
        }
        if (down) {
            first_key_down = first_key_down.value_or(Clock::now());
        }
        events.push_back(name + (down ? " down" : " up"));
        return {};
    }

    std::deque<std::uint64_t> flag_script;     // readings given first, one per read
    std::atomic<std::uint64_t> held_flags = 0; // then this, for every further read
    std::uint64_t stuck_flags = 0;             // what release_modifiers cannot release
    std::atomic<bool> key_down = false;        // a key that is not a modifier is held
    std::optional<std::string> read_error;
    std::optional<std::string> down_error;
    std::optional<std::string> up_error;
    platform::FocusedWindow focused;
    std::optional<std::string> focus_error;
    std::atomic<int> reads = 0;
    Clock::time_point last_read{};
    std::optional<Clock::time_point> first_key_down;
    std::vector<std::string> events;
};

} // namespace fakes
