#pragma once
// What the core asks of the application's windows: show, hide and place them in physical pixels, the primary
// monitor, the pointer against a window's frame as the display server has it, and pop-up menus. Implemented on
// GTK and Xlib in shell/window_layer, and by tests/fakes/fake_window_layer.hpp. Main thread only.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

// A 64-bit float as pixels: NaN as 0, clamped to the signed 32-bit range, cut towards zero.
inline std::int32_t to_pixels(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::trunc(std::clamp(value, -2147483648.0, 2147483647.0)));
}

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};

// Physical pixels, in the screen coordinates of the display (origin at the top left of the whole screen, which
// need not be a corner of the primary monitor).
struct Frame {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Frame&) const = default;
};

struct Monitor {
    Frame area; // physical pixels
    double scale = 1.0;
    // The area less the panels and docks that the desktop keeps for itself; physical pixels.
    Frame work_area = area;
};

// The pointer and a window's frame, read together from the display server.
struct PointerOverWindow {
    Point pointer;
    Frame frame;
    // False when the window is shaped and the pointer lies on none of its shape's pixels.
    bool on_shape = true;
};

// A rounded rectangle a window's page draws, in logical pixels of the window's client area; the radius is
// clamped to half the shorter side, as the page's own drawing clamps it.
struct DrawnRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double radius = 0;
    bool operator==(const DrawnRect&) const = default;
};

// One entry of a pop-up menu; an empty id is a separator.
struct MenuEntry {
    std::string_view id;
    std::string_view text;
};

// A built pop-up menu. Choosing an item reaches the application's menu-event hook with the item's id.
class Menu {
public:
    virtual ~Menu() = default;
};

class Window {
public:
    virtual ~Window() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    // Shown by the application and mapped by the display server.
    virtual bool is_visible() const = 0;
    virtual double scale_factor() const = 0;
    virtual void set_position(Point physical) = 0;
    // Shows the window at `physical`: placed before it is mapped and again once it is, since a window manager may
    // put a newly mapped window where it likes. A window already shown only moves.
    virtual void show_at(Point physical) = 0;
    // The client area's width in physical pixels, also while the window is hidden.
    virtual std::uint32_t width() const = 0;
    // The frame as the display server has it now; none while the window is not mapped.
    virtual std::optional<Frame> frame() const = 0;
    // The pointer with the frame; none while the window is not mapped or the pointer is on another screen.
    virtual std::optional<PointerOverWindow> pointer() const = 0;
    // Keeps the window on every workspace, above the others, out of task bars, and never focused on showing.
    virtual void make_floating() = 0;
    // Calls `on_click` after each right-button press on the window, which the window's page then never sees.
    // False when the monitor cannot be installed.
    virtual bool watch_right_clicks(std::function<void()> on_click) = 0;
    // Calls `on_change` whenever the pointer may have come onto the window or left it: the pointer crossing
    // its edges, the window moving or resizing under a resting pointer, and its being shown or hidden. A
    // later call replaces the earlier callback. Watching does not create the window's native resources.
    virtual void watch_pointer_crossings(std::function<void()> on_change) = 0;
    // What the window's transparent page draws. Without a compositing manager, which alone can show the
    // transparent rest, the window is cut to these shapes, for the pointer as well; with one it stays whole.
    virtual void set_drawn_shape(std::vector<DrawnRect> logical) = 0;
};

class WindowLayer {
public:
    virtual ~WindowLayer() = default;
    // The window with that label, or null; valid until the main thread returns to its loop.
    virtual Window* window(std::string_view label) = 0;
    virtual std::optional<Monitor> primary_monitor() const = 0;
    // Every monitor of the display, the primary one among them.
    virtual std::vector<Monitor> monitors() const = 0;
    virtual tl::expected<std::shared_ptr<Menu>, std::string> create_menu(std::span<const MenuEntry> entries) = 0;
    // Pops `menu` up as `window`'s context menu at the pointer.
    virtual tl::expected<void, std::string> popup_menu(const Menu& menu, Window& window) = 0;
};

} // namespace platform
