#include "overlay_window.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "log.hpp"
#include "models/paths.hpp"
#include "settings.hpp"
#include "state.hpp"

namespace platform {

json_io::JsonResult<DrawnRect> from_json(const json_io::Json& value, std::type_identity<DrawnRect>) {
    if (auto object = json_io::require_object(value, "struct DrawnRect"); !object) {
        return tl::unexpected(object.error());
    }
    // A size the page cannot have drawn (a NaN, a negative or endless extent) would cut the window to nonsense.
    const auto measure = [](const json_io::Json& v) -> json_io::JsonResult<double> {
        auto number = json_io::read_f64(v);
        if (number && !(std::isfinite(*number) && *number >= -1e6 && *number <= 1e6)) {
            return tl::unexpected(
                errors::JsonError{fmt::format("{} is not a length in pixels", *number), std::nullopt, std::nullopt});
        }
        return number;
    };
    const auto extent = [&](const json_io::Json& v) -> json_io::JsonResult<double> {
        auto number = measure(v);
        if (number && *number < 0) {
            return tl::unexpected(
                errors::JsonError{fmt::format("{} is negative", *number), std::nullopt, std::nullopt});
        }
        return number;
    };
    DrawnRect rect;
    return json_io::Fields(value)
        .required("x", rect.x, measure)
        .required("y", rect.y, measure)
        .required("width", rect.width, extent)
        .required("height", rect.height, extent)
        .required("radius", rect.radius, extent)
        .finish(rect);
}

json_io::Json to_json(const Frame& frame) {
    return json_io::Json{{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}};
}

} // namespace platform

namespace overlay_window {
namespace {

constexpr std::uint64_t hour_ms = 3'600'000;
// The longest single sleep of a restore task; it then reads the settings again.
constexpr std::uint64_t restore_sleep_cap_ms = 60'000;

// Hotkey dictations begun in this process; the newest one's number.
std::atomic<std::uint64_t> hotkey_rounds{0};
// The view's error toast is on screen: the only report of a failed dictation must not be hidden with the window.
std::atomic<bool> toast_visible{false};

platform::WindowLayer* layer(const AppHandle& app) {
    return app.managed().try_get<platform::WindowLayer>().get();
}

// Runs `step` with the overlay on the main thread: at once when called there, otherwise posted. Without the
// window layer or the window nothing happens.
void with_overlay(const AppHandle& app, std::function<void(platform::Window&)> step) {
    auto run = [&app, step = std::move(step)] {
        if (platform::WindowLayer* windows = layer(app)) {
            if (platform::Window* overlay = windows->window(label)) {
                step(*overlay);
            }
        }
    };
    if (app.main_thread().is_main_thread()) {
        run();
    } else {
        app.main_thread().post(std::move(run));
    }
}

// The common frame of the commands: one read-change-write cycle of the settings, then the window step and the
// event, which a failed read or write never reach.
Result<void> store_then(const AppHandle& app, const std::function<void(AppSettings&)>& change,
                        const std::function<void(platform::Window&)>& window_step, bool announce) {
    auto path = models::paths::settings_path(app);
    if (!path) {
        return tl::unexpected(path.error());
    }
    if (auto written = settings::update_settings(*path, change); !written) {
        return tl::unexpected(written.error());
    }
    if (window_step) {
        with_overlay(app, window_step);
    }
    if (announce) {
        (void)app.emit("overlay:settings_changed", nullptr);
    }
    return {};
}

std::optional<AppSettings> read_quietly(const AppHandle& app) {
    auto path = models::paths::settings_path(app);
    if (!path) {
        return std::nullopt;
    }
    auto read = settings::read_settings(*path);
    return read ? std::optional(std::move(*read)) : std::nullopt;
}

bool says_hidden_now(const AppSettings& s, std::uint64_t now) {
    return s.overlay_hidden && (!s.overlay_hidden_until || now < *s.overlay_hidden_until);
}

std::uint32_t to_u32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::clamp(value, 0.0, 4294967295.0));
}

bool contains(const platform::Frame& area, double x, double y) {
    return area.x <= x && x < static_cast<double>(area.x) + area.width && area.y <= y &&
           y < static_cast<double>(area.y) + area.height;
}

// Top centre of the primary monitor for the overlay's width now; none without a primary monitor.
std::optional<platform::Point> top_center_now(const AppHandle& app, const platform::Window& overlay) {
    platform::WindowLayer* windows = layer(app);
    auto monitor = windows ? windows->primary_monitor() : std::nullopt;
    if (!monitor) {
        return std::nullopt;
    }
    return top_center(*monitor, overlay.width());
}

// Where the overlay belongs: the saved place while it lies on a monitor, else the top centre.
std::optional<platform::Point> place_for(const AppHandle& app, const platform::Window& overlay,
                                         const OverlayPosition& saved) {
    platform::WindowLayer* windows = layer(app);
    const platform::Point at{platform::to_pixels(saved.x), platform::to_pixels(saved.y)};
    // (0, 0) is none saved; a NaN coordinate is one (it differs from 0) and places at 0.
    const bool none_saved = saved.x == 0 && saved.y == 0;
    // A monitor unplugged or rearranged since the drag leaves the saved place off every screen.
    if (!none_saved && windows && on_a_monitor(at, overlay.scale_factor(), windows->monitors())) {
        return at_width(at, overlay.scale_factor(), overlay.width());
    }
    return top_center_now(app, overlay);
}

void show_placed(const AppHandle& app, platform::Window& overlay, const OverlayPosition& saved) {
    // One already on screen stays where it is.
    const auto at = overlay.is_visible() ? std::nullopt : place_for(app, overlay, saved);
    if (at) {
        overlay.show_at(*at);
    } else {
        overlay.show();
    }
}

constexpr std::array<platform::MenuEntry, 8> menu_entries = {{
    {"overlay/settings", "Overlay settings"},
    {"overlay/microphone", "Microphone settings"},
    {"overlay/permissions", "Permissions"},
    {"", ""},
    {"overlay/reset", "Reset overlay position"},
    {"overlay/hide", "Hide for 1 hour"},
    {"", ""},
    {"overlay/quit", "Quit app"},
}};

} // namespace

// ---- commands --------------------------------------------------------------------------------------------------

Result<void> show_overlay(const AppHandle& app) {
    return store_then(
        app,
        [](AppSettings& s) {
            s.overlay_hidden = false;
            s.overlay_hidden_until.reset();
        },
        [&app](platform::Window& w) { show_placed(app, w); }, true);
}

Result<void> hide_overlay(const AppHandle& app) {
    return store_then(
        app,
        [](AppSettings& s) {
            s.overlay_hidden = true;
            s.overlay_hidden_until.reset();
        },
        [](platform::Window& w) { w.hide(); }, true);
}

Result<void> hide_overlay_for(const AppHandle& app, std::uint64_t hours) {
    const std::uint64_t deadline = hidden_deadline(state::now_ms(), hours);
    auto stored = store_then(
        app,
        [deadline](AppSettings& s) {
            s.overlay_hidden = true;
            s.overlay_hidden_until = deadline;
        },
        [](platform::Window& w) { w.hide(); }, true);
    if (stored) {
        schedule_overlay_restore(app, deadline);
    }
    return stored;
}

Result<void> save_overlay_position(const AppHandle& app, double x, double y) {
    return store_then(
        app,
        [&](AppSettings& s) {
            s.overlay_position = {x, y};
        },
        nullptr, false);
}

Result<void> reset_overlay_position(const AppHandle& app) {
    return store_then(
        app,
        [](AppSettings& s) {
            s.overlay_position = {0.0, 0.0};
        },
        [&app](platform::Window& w) {
            if (auto at = top_center_now(app, w)) {
                w.show_at(*at);
            } else {
                w.show();
            }
        },
        false);
}

Result<void> popup_overlay_menu(const AppHandle& app) {
    auto menu = app.managed().try_get<OverlayMenu>();
    if (!menu || !menu->menu) {
        return tl::unexpected(AppError::message("overlay menu not initialized"));
    }
    platform::WindowLayer* windows = layer(app);
    platform::Window* overlay = windows ? windows->window(label) : nullptr;
    if (!overlay) {
        return tl::unexpected(AppError::message("overlay window missing"));
    }
    return windows->popup_menu(*menu->menu, *overlay).map_error(AppError::message);
}

Result<void> set_overlay_shape(const AppHandle& app, std::vector<platform::DrawnRect> rects) {
    with_overlay(app, [rects = std::move(rects)](platform::Window& w) mutable { w.set_drawn_shape(std::move(rects)); });
    return {};
}

Result<platform::Frame> overlay_work_area(const AppHandle& app) {
    platform::WindowLayer* windows = layer(app);
    if (!windows) {
        return tl::unexpected(AppError::message("no window layer"));
    }
    const std::vector<platform::Monitor> monitors = windows->monitors();
    platform::Window* overlay = windows->window(label);
    const auto frame = overlay ? overlay->frame() : std::nullopt;
    if (frame) {
        const auto on = std::find_if(monitors.begin(), monitors.end(), [&](const platform::Monitor& m) {
            return contains(m.area, frame->x + frame->width / 2.0, frame->y + frame->height / 2.0);
        });
        if (on != monitors.end()) {
            return on->work_area;
        }
    }
    if (auto primary = windows->primary_monitor()) {
        return primary->work_area;
    }
    return tl::unexpected(AppError::message("no monitor"));
}

// ---- the hotkey's show and re-hide ---------------------------------------------------------------------------

std::uint64_t show_overlay_for_hotkey(const AppHandle& app) {
    const std::uint64_t round = ++hotkey_rounds;
    with_overlay(app, [&app](platform::Window& w) { show_placed(app, w); });
    return round;
}

void maybe_rehide_overlay(const AppHandle& app, std::uint64_t round) {
    const auto settings = read_quietly(app);
    if (!settings || !says_hidden_now(*settings, state::now_ms())) {
        return;
    }
    // Decided where the window step runs, after everything posted before it: a dictation that began since
    // (a quick second press, or a start from the page) keeps its overlay.
    with_overlay(app, [&app, round](platform::Window& w) {
        const auto state = app.managed().try_get<AppState>();
        if (hotkey_rounds.load() != round || (state && state->is_recording->load()) || toast_visible.load()) {
            return;
        }
        w.hide();
    });
}

Result<void> set_overlay_toast_visible(const AppHandle& app, bool visible) {
    toast_visible.store(visible);
    if (visible) {
        // The toast comes from the stop's events, so the stop's re-hide may have run before this call.
        with_overlay(app, [&app](platform::Window& w) { show_placed(app, w); });
    } else {
        maybe_rehide_overlay(app, hotkey_rounds.load());
    }
    return {};
}

// ---- timed restore --------------------------------------------------------------------------------------------

void restore_overlay_if_due(const AppHandle& app) {
    auto path = models::paths::settings_path(app);
    if (!path) {
        return;
    }
    const std::uint64_t now = state::now_ms();
    std::optional<std::uint64_t> pending;
    // Decided and written in one cycle, so a hide that lands meanwhile is either seen here or written after.
    auto restored = settings::update_settings_if(*path, [&](AppSettings& s) {
        if (!s.overlay_hidden_until) {
            return false;
        }
        if (now < *s.overlay_hidden_until) {
            pending = s.overlay_hidden_until;
            return false;
        }
        s.overlay_hidden = false;
        s.overlay_hidden_until.reset();
        return true;
    });
    if (pending) {
        schedule_overlay_restore(app, *pending);
    }
    if (!restored || !*restored) {
        return;
    }
    // The show is posted behind any command already queued; one that hid the overlay again since wins.
    with_overlay(app, [&app, path = *path](platform::Window& w) {
        auto now_stored = settings::read_settings(path);
        if (now_stored && !now_stored->overlay_hidden) {
            show_placed(app, w, now_stored->overlay_position);
        }
    });
}

void schedule_overlay_restore(const AppHandle& app, std::uint64_t deadline) {
    app.runtime().after(restore_sleep(deadline, state::now_ms()), "overlay-restore",
                        [&app] { restore_overlay_if_due(app); });
}

// ---- start-up --------------------------------------------------------------------------------------------------

void position_overlay_top_center(const AppHandle& app, platform::Window& overlay) {
    if (auto at = top_center_now(app, overlay)) {
        overlay.set_position(*at);
    }
}

void place_overlay(const AppHandle& app, platform::Window& overlay, const OverlayPosition& saved) {
    if (auto at = place_for(app, overlay, saved)) {
        overlay.set_position(*at);
    }
}

void show_placed(const AppHandle& app, platform::Window& overlay) {
    // A shown overlay stays where it is: no read of the settings.
    const auto settings = overlay.is_visible() ? std::nullopt : read_quietly(app);
    show_placed(app, overlay, settings ? settings->overlay_position : OverlayPosition{});
}

void configure_overlay_window(platform::Window& overlay) {
    overlay.make_floating();
}

tl::expected<std::shared_ptr<platform::Menu>, std::string> create_overlay_menu(const AppHandle& app) {
    platform::WindowLayer* windows = layer(app);
    if (!windows) {
        return tl::unexpected(std::string("no window layer"));
    }
    return windows->create_menu(menu_entries);
}

void install_overlay_context_menu(const AppHandle& app) {
    platform::WindowLayer* windows = layer(app);
    platform::Window* overlay = windows ? windows->window(label) : nullptr;
    if (!overlay) {
        return;
    }
    const bool installed = overlay->watch_right_clicks([&app] {
        logging::line("overlay", "right-click on overlay - showing menu");
        // Popped from the loop after the click's handling has returned.
        app.main_thread().post([&app] {
            if (auto shown = popup_overlay_menu(app); !shown) {
                logging::line("overlay", "popup menu failed: {}", shown.error().display());
            }
        });
    });
    if (installed) {
        logging::line("overlay", "native right-click monitor installed");
    }
}

void install_overlay_hover_monitor(const AppHandle& app) {
    platform::WindowLayer* windows = layer(app);
    platform::Window* overlay = windows ? windows->window(label) : nullptr;
    if (!overlay) {
        return;
    }
    // The X server tells the overlay's own window when the pointer crosses its edges, so nothing polls: each
    // crossing, move, resize, show or hide posts one check, which the loop runs after the event's handling.
    // The flag lives as long as the window's watcher, which keeps the only reference.
    auto hovered = std::make_shared<std::atomic<bool>>(false);
    overlay->watch_pointer_crossings(
        [&app, hovered] { app.main_thread().post([&app, hovered] { check_hover(app, *hovered); }); });
    logging::line("overlay", "native hover monitor started");
}

// ---- menu -------------------------------------------------------------------------------------------------------

void handle_overlay_menu_event(const AppHandle& app, std::string_view id) {
    if (id == "overlay/settings") {
        open_settings_tab(app, "overlay");
    } else if (id == "overlay/microphone") {
        open_settings_tab(app, "microphone");
    } else if (id == "overlay/permissions") {
        open_settings_tab(app, "permissions");
    } else if (id == "overlay/reset") {
        (void)reset_overlay_position(app);
    } else if (id == "overlay/hide") {
        (void)hide_overlay_for(app, 1);
    } else if (id == "overlay/quit") {
        app.request_exit(0);
    }
}

void open_settings_tab(const AppHandle& app, std::string_view tab) {
    if (platform::WindowLayer* windows = layer(app)) {
        if (platform::Window* main = windows->window("main")) {
            main->show();
            main->focus();
        }
    }
    (void)app.emit("app:open_settings", json_io::Json{{"tab", std::string(tab)}});
}

// ---- pieces -----------------------------------------------------------------------------------------------------

void check_hover(const AppHandle& app, std::atomic<bool>& hovered) {
    bool inside = false;
    if (platform::WindowLayer* windows = layer(app)) {
        if (platform::Window* overlay = windows->window(label); overlay && overlay->is_visible()) {
            const auto at = overlay->pointer();
            inside = at && pointer_inside(*at);
        }
    }
    if (hovered.exchange(inside) == inside) {
        return;
    }
    const char* event = inside ? "overlay:hover" : "overlay:unhover";
    if (auto emitted = app.emit(event, nullptr); !emitted) {
        logging::line("overlay", "emit {} failed: {}", event, emitted.error());
    }
}

bool pointer_inside(const platform::PointerOverWindow& at) {
    const std::int64_t px = at.pointer.x;
    const std::int64_t py = at.pointer.y;
    const std::int64_t left = at.frame.x;
    const std::int64_t top = at.frame.y;
    return at.on_shape && left <= px && px < left + at.frame.width && top <= py && py < top + at.frame.height;
}

platform::Point top_center(const platform::Monitor& monitor, std::uint32_t w) {
    const std::uint32_t width = monitor.area.width;
    const std::uint32_t x = width < w ? 0 : (width - w) / 2;
    const std::int64_t left = std::int64_t{monitor.area.x} + x;
    const std::int64_t top = std::int64_t{monitor.area.y} + platform::to_pixels(20.0 * monitor.scale);
    return {platform::to_pixels(static_cast<double>(left)), platform::to_pixels(static_cast<double>(top))};
}

platform::Point at_width(platform::Point at_defined, double scale, std::uint32_t width) {
    const double defined = static_cast<double>(to_u32(defined_width * scale));
    const double shift = std::floor((defined - width) / 2 + 0.5);
    return {platform::to_pixels(at_defined.x + shift), at_defined.y};
}

bool on_a_monitor(platform::Point at, double scale, std::span<const platform::Monitor> monitors) {
    const double x = at.x + defined_width * scale / 2;
    const double y = at.y + defined_height * scale / 2;
    return std::any_of(monitors.begin(), monitors.end(),
                       [&](const platform::Monitor& m) { return contains(m.area, x, y); });
}

std::uint64_t hidden_deadline(std::uint64_t now_ms, std::uint64_t hours) {
    constexpr std::uint64_t max = latest_deadline_ms;
    const std::uint64_t span = hours > max / hour_ms ? max : hours * hour_ms;
    return now_ms >= max || span > max - now_ms ? max : now_ms + span;
}

std::chrono::milliseconds restore_sleep(std::uint64_t deadline, std::uint64_t now_ms) {
    const std::uint64_t remaining = deadline > now_ms ? deadline - now_ms : 0;
    return std::chrono::milliseconds(std::min(remaining, restore_sleep_cap_ms));
}

} // namespace overlay_window
