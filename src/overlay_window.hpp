#pragma once
// The native side of the floating status window "overlay": showing and hiding it with the choice kept in the
// settings, timed hides with their restore, its saved or top-centre place, the hotkey's show and re-hide, its
// context menu and the pointer-hover reports. Windows are reached through platform::WindowLayer (managed state);
// window steps asked for off the main thread are posted to it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <tl/expected.hpp>

#include "app_handle.hpp"
#include "errors.hpp"
#include "json_io.hpp"
#include "platform/window.hpp"
#include "settings.hpp"

// The JSON forms of the window types that the overlay's commands carry.
namespace platform {
// {"x", "y", "width", "height", "radius"}, all numbers; a negative or non-finite one is refused.
json_io::JsonResult<DrawnRect> from_json(const json_io::Json& value, std::type_identity<DrawnRect>);
json_io::Json to_json(const Frame& frame);
} // namespace platform

namespace overlay_window {

inline constexpr std::string_view label = "overlay";
// The overlay's defined size in logical pixels; its view resizes the window around the same centre.
inline constexpr double defined_width = 128.0;
inline constexpr double defined_height = 40.0;

// The built context menu, managed for the life of the process.
struct OverlayMenu {
    std::shared_ptr<platform::Menu> menu;
};

// ---- commands (main thread) --------------------------------------------------------------------------------

Result<void> show_overlay(const AppHandle& app);
Result<void> hide_overlay(const AppHandle& app);
Result<void> hide_overlay_for(const AppHandle& app, std::uint64_t hours);
// Stores the position as given: the view sends where the window stands at its defined width.
Result<void> save_overlay_position(const AppHandle& app, double x, double y);
Result<void> reset_overlay_position(const AppHandle& app);
// "show_overlay_context_menu": pops the menu up at the pointer; fails with a plain message.
Result<void> popup_overlay_menu(const AppHandle& app);
// "set_overlay_shape": the rounded rectangles the view draws now (logical pixels of the window), which a desktop
// without a compositing manager cuts the window to.
Result<void> set_overlay_shape(const AppHandle& app, std::vector<platform::DrawnRect> rects);
// "overlay_work_area": the work area of the monitor the overlay is on (else the primary one), in physical pixels,
// so that the view can open its toast where it lies wholly on screen.
Result<platform::Frame> overlay_work_area(const AppHandle& app);

// ---- the hotkey's show and re-hide (any thread) --------------------------------------------------------------

// Shows the overlay for a hotkey dictation whatever the settings say; returns that dictation's round (1, 2, ...),
// counted for the process.
std::uint64_t show_overlay_for_hotkey(const AppHandle& app);
// After the stop of the dictation of `round`: hides the overlay again when the settings say hidden, unless a
// recording is active (AppState::is_recording), a newer hotkey round has begun or the view shows its error toast.
void maybe_rehide_overlay(const AppHandle& app, std::uint64_t round);
// "set_overlay_toast_visible" (main thread): the view tells when its error toast appears and goes. While it is up
// the overlay stays shown (shown again, should a re-hide have run first); when it goes, the overlay hides again
// as a stop's re-hide would.
Result<void> set_overlay_toast_visible(const AppHandle& app, bool visible);

// ---- timed restore (any thread) -----------------------------------------------------------------------------

// Ends a timed hide whose deadline has passed (stored shown, window shown), or waits on for a pending one.
void restore_overlay_if_due(const AppHandle& app);
// Starts the task that runs restore_overlay_if_due at `deadline` (ms since the epoch); each of its sleeps is
// capped, so a far deadline never overflows the timer and a suspended machine restores on time.
void schedule_overlay_restore(const AppHandle& app, std::uint64_t deadline);

// ---- start-up (main thread) ---------------------------------------------------------------------------------

// At the top centre of the primary monitor, centred for the width the window has now; nowhere without one.
void position_overlay_top_center(const AppHandle& app, platform::Window& overlay);
// At the saved position when there is one ((0, 0) is none) and it still lies on a monitor, otherwise at the top
// centre; either way at the width the window has now, around the centre the position stands for.
void place_overlay(const AppHandle& app, platform::Window& overlay, const OverlayPosition& saved);
// Every show of a hidden overlay: where place_overlay puts it, with the saved position read now. A shown overlay
// stays where it is.
void show_placed(const AppHandle& app, platform::Window& overlay);
void configure_overlay_window(platform::Window& overlay);
tl::expected<std::shared_ptr<platform::Menu>, std::string> create_overlay_menu(const AppHandle& app);
void install_overlay_context_menu(const AppHandle& app);
void install_overlay_hover_monitor(const AppHandle& app);

// ---- menu -----------------------------------------------------------------------------------------------------

// The menu-event hook's handler: acts on the overlay menu's ids and ignores every other.
void handle_overlay_menu_event(const AppHandle& app, std::string_view id);
void open_settings_tab(const AppHandle& app, std::string_view tab);

// ---- pieces with their own rules ------------------------------------------------------------------------------

// One hover check (main thread): swaps `hovered` with whether the pointer is over the visible overlay and
// reports a change as "overlay:hover" or "overlay:unhover".
void check_hover(const AppHandle& app, std::atomic<bool>& hovered);
// The pointer on one of the window's pixels, the outermost rows and columns included: a pixel index one past
// them is outside, where the X server sends the leave crossing. Off a shaped window's shape is outside too.
bool pointer_inside(const platform::PointerOverWindow& at);
// The top-centre place on a monitor for a window `width` physical pixels wide: 20 logical pixels below its top,
// centred.
platform::Point top_center(const platform::Monitor& monitor, std::uint32_t width);
// The corner of a window `width` physical pixels wide whose centre is that of the defined-width window at
// `at_defined` (the saved positions are of that width); halves go right, as the view's own resizes round them.
platform::Point at_width(platform::Point at_defined, double scale, std::uint32_t width);
// The latest deadline a timed hide stores: the last instant the page's dates can show (8.64e15 ms, in the year
// 275760), below 2^53 so that the page reads it back exactly and can send it back unchanged. Later than that the
// overlay is simply hidden until shown again.
inline constexpr std::uint64_t latest_deadline_ms = 8'640'000'000'000'000;
// Whether the overlay at `at` (physical pixels, at its defined size in `scale`) would show: the centre of that
// frame lies on one of the monitors.
bool on_a_monitor(platform::Point at, double scale, std::span<const platform::Monitor> monitors);
// now + hours x 1 h in milliseconds, saturating at latest_deadline_ms.
std::uint64_t hidden_deadline(std::uint64_t now_ms, std::uint64_t hours);
// How long a restore task sleeps before it reads the settings again: until the deadline, at most a minute.
std::chrono::milliseconds restore_sleep(std::uint64_t deadline, std::uint64_t now_ms);

} // namespace overlay_window
