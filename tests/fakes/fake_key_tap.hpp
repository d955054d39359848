#pragma once
// Taps that deliver what the test sends, as the display delivers to every connection that selected the events;
// each tap stops delivering once it is destroyed. Records how often taps were created and enabled.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/key_tap.hpp"

namespace fakes {

class FakeKeyTaps : public platform::KeyTaps {
public:
    struct Live {
        platform::TapCallback callback;
        int enables = 0;
        bool alive = true;
    };

    tl::expected<std::unique_ptr<platform::KeyTap>, platform::TapFailure>
    create(platform::TapCallback callback) override {
        ++creates;
        if (failure) {
            return tl::unexpected(*failure);
        }
        auto live = std::make_shared<Live>(Live{std::move(callback)});
        taps.push_back(live);
        return std::make_unique<Tap>(live);
    }

    // Delivers `event` through every tap still installed; returns how many took it.
    int deliver(const platform::TapEvent& event) {
        int delivered = 0;
        for (const auto& tap : std::vector(taps)) {
            if (tap->alive) {
                tap->callback(event);
                ++delivered;
            }
        }
        return delivered;
    }
    int live_taps() const {
        int n = 0;
        for (const auto& tap : taps) {
            n += tap->alive ? 1 : 0;
        }
        return n;
    }

    std::optional<platform::TapFailure> failure;
    int creates = 0;
    std::vector<std::shared_ptr<Live>> taps;

private:
    class Tap : public platform::KeyTap {
    public:
        explicit Tap(std::shared_ptr<Live> live) : live_(std::move(live)) {}
        ~Tap() override { live_->alive = false; }
        Tap(const Tap&) = delete;
        Tap& operator=(const Tap&) = delete;
        void enable() override { ++live_->enables; }

    private:
        std::shared_ptr<Live> live_;
    };
};

} // namespace fakes
