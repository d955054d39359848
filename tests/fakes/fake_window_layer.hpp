/*
 * Simulates windows, monitors and menus in memory so a test can check both the resulting state and
 * the requests that led to it. The layer owns the windows by label and gives out plain pointers to
 * them. Each window updates its own visibility and frame and logs the requests that matter for
 * order, while the callbacks it is handed are merely stored, for the test to call when it wants a
 * click or crossing to happen.
 */
#pragma once
// A window layer that keeps the state a real one would show: which windows exist, whether each is shown, where
// it is, the requests made of it in order, the menus built and popped up, and the right-click watchers.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/window.hpp"

namespace fakes {

class FakeWindow : public platform::Window {
public:
    void show() override {
        requests.emplace_back("show");
        visible = true;
    }
    void hide() override {
        requests.emplace_back("hide");
        visible = false;
    }
    void focus() override { requests.emplace_back("focus"); }
    bool is_visible() const override { return visible; }
    double scale_factor() const override { return scale; }
    void set_position(platform::Point physical) override {
        requests.push_back(fmt::format("move {},{}", physical.x, physical.y));
        frame_.x = physical.x;
        frame_.y = physical.y;
    }
    // The log entry is chosen before the window becomes visible. On a hidden window, 10,20 is
    // logged as "show at 10,20"; a second call with 30,40 is logged as "move 30,40".
    void show_at(platform::Point physical) override {
        requests.push_back(visible ? fmt::format("move {},{}", physical.x, physical.y)
                                   : fmt::format("show at {},{}", physical.x, physical.y));
        frame_.x = physical.x;
        frame_.y = physical.y;
        visible = true;
    }
    std::uint32_t width() const override { return frame_.width; }
    // A hidden window reports no frame, though its position and size are kept and position() still
    // returns them.
    std::optional<platform::Frame> frame() const override { return visible ? std::optional(frame_) : std::nullopt; }
    std::optional<platform::PointerOverWindow> pointer() const override {
        if (!visible || !pointer_at) {
            return std::nullopt;
        }
        return platform::PointerOverWindow{*pointer_at, frame_};
    }
    void make_floating() override { requests.emplace_back("float"); }
    bool watch_right_clicks(std::function<void()> on_click) override {
        requests.emplace_back("watch right clicks");
        // One callback is held, so watching again replaces the earlier one.
        right_click = std::move(on_click);
        return true;
    }
    void watch_pointer_crossings(std::function<void()> on_change) override {
        requests.emplace_back("watch pointer crossings");
        crossing = std::move(on_change);
    }

    // Replaces the whole shape and, unlike the other setters here, leaves no entry in the request
    // log.
    void set_drawn_shape(std::vector<platform::DrawnRect> logical) override { shape = std::move(logical); }

    // Changes the size as if from outside: nothing is logged and the crossing callback is not
    // called, so a test that needs it must call it.
    void resize(std::uint32_t width, std::uint32_t height) {
        frame_.width = width;
        frame_.height = height;
    }
    platform::Point position() const { return {frame_.x, frame_.y}; }

    bool visible = false;
    double scale = 1.0;
    std::optional<platform::Point> pointer_at; // on this window's screen
    std::vector<std::string> requests;
    std::function<void()> right_click;
    std::vector<platform::DrawnRect> shape;
    std::function<void()> crossing; // what the window layer calls on a crossing, move, resize, show or hide

private:
    platform::Frame frame_{0, 0, 128, 40};
};

class FakeWindowLayer : public platform::WindowLayer {
public:
    struct FakeMenu : platform::Menu {
        std::vector<std::pair<std::string, std::string>> entries; // id, text; an empty id is a separator
    };

    // The pointer stays owned by the layer and is null for an unknown label.
    platform::Window* window(std::string_view label) override {
        const auto it = windows.find(std::string(label));
        return it == windows.end() ? nullptr : it->second.get();
    }
    std::optional<platform::Monitor> primary_monitor() const override { return monitor; }
    std::vector<platform::Monitor> monitors() const override {
        // A filled layout wins even when no primary monitor is set. With an empty layout the
        // primary alone is returned, or an empty list when there is none.
        if (!layout.empty() || !monitor) {
            return layout;
        }
        return {*monitor};
    }
    tl::expected<std::shared_ptr<platform::Menu>, std::string>
    create_menu(std::span<const platform::MenuEntry> list) override {
        if (menu_error) {
            return tl::unexpected(*menu_error);
        }
        auto menu = std::make_shared<FakeMenu>();
        for (const auto& e : list) {
            menu->entries.emplace_back(e.id, e.text);
        }
        return menu;
    }
    tl::expected<void, std::string> popup_menu(const platform::Menu& menu, platform::Window& at) override {
        if (popup_error) {
            return tl::unexpected(*popup_error);
        }
        // Only addresses are recorded, which keeps neither the menu nor the window alive. A popup
        // that fails is not recorded.
        popups.push_back({&menu, &at});
        return {};
    }

    FakeWindow& add(const std::string& label) {
        // Adding a label that exists destroys its old window, so pointers and references to that
        // one must no longer be used. Other windows stay where they are.
        auto& slot = windows[label];
        slot = std::make_unique<FakeWindow>();
        return *slot;
    }

    std::map<std::string, std::unique_ptr<FakeWindow>> windows;
    std::optional<platform::Monitor> monitor = platform::Monitor{{0, 0, 1920, 1080}, 1.0};
    std::vector<platform::Monitor> layout; // every monitor, the primary one included; empty: the primary alone
    std::optional<std::string> menu_error;
    std::optional<std::string> popup_error;
    std::vector<std::pair<const platform::Menu*, platform::Window*>> popups;
};

} // namespace fakes
