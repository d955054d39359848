#pragma once
// A keyboard whose modifier readings follow a script and which records every synthetic key it is asked for.
// The held modifiers and the read count may be changed and read while another thread polls.

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard.hpp"

namespace fakes {

class FakeKeyboard : public platform::Keyboard {
public:
    tl::expected<std::uint64_t, std::string> modifier_flags() override {
        ++reads;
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
    tl::expected<void, std::string> release_modifiers() override {
        events.push_back("release modifiers");
        held_flags = 0;
        return {};
    }
    tl::expected<void, std::string> post_paste_key(bool down) override {
        const auto& failure = down ? down_error : up_error;
        if (failure) {
            events.push_back(down ? "down failed" : "up failed");
            return tl::unexpected(*failure);
        }
        events.push_back(down ? "ctrl+v down" : "ctrl+v up");
        return {};
    }

    std::deque<std::uint64_t> flag_script;     // readings given first, one per read
    std::atomic<std::uint64_t> held_flags = 0; // then this, for every further read
    std::optional<std::string> read_error;
    std::optional<std::string> down_error;
    std::optional<std::string> up_error;
    std::atomic<int> reads = 0;
    std::vector<std::string> events;
};

} // namespace fakes
