#include "shell/window_layer.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include "platform/linux/glib_ptr.hpp"
#include "shell/exit.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"

namespace shell {
namespace {

constexpr unsigned right_button = 3;
constexpr const char* watch_key = "quillorbant-right-click";
constexpr const char* crossing_key = "quillorbant-pointer-crossings";

// What the right-click filter needs; owned by the GtkWindow, so it outlives the filter on its GdkWindow.
struct RightClickWatch {
    std::function<void()> on_click;
    int xi_opcode = -1;
    // The server time of the press the pop-up answers: GTK then ignores that click's own release in the menu.
    std::optional<Time> press_time;
};

// Button 3 on the overlay, as a core event or as the XInput 2 event GTK selects; presses call the watcher.
// Both presses and releases are removed, so the page sees no half of a right click.
GdkFilterReturn filter_right_click(GdkXEvent* native, GdkEvent*, gpointer data) {
    const auto* event = static_cast<const XEvent*>(native);
    auto* watch = static_cast<RightClickWatch*>(data);
    bool right = false;
    bool press = false;
    Time time = CurrentTime;
    if (event->type == ButtonPress || event->type == ButtonRelease) {
        right = event->xbutton.button == right_button;
        press = event->type == ButtonPress;
        time = event->xbutton.time;
    } else if (event->type == GenericEvent && event->xcookie.extension == watch->xi_opcode &&
               event->xcookie.data != nullptr &&
               (event->xcookie.evtype == XI_ButtonPress || event->xcookie.evtype == XI_ButtonRelease)) {
        const auto* device = static_cast<const XIDeviceEvent*>(event->xcookie.data);
        right = device->detail == static_cast<int>(right_button);
        press = event->xcookie.evtype == XI_ButtonPress;
        time = device->time;
    }
    if (!right) {
        return GDK_FILTER_CONTINUE;
    }
    if (press) {
        watch->press_time = time;
        run_or_die("right click", watch->on_click);
    }
    return GDK_FILTER_REMOVE;
}

// The pointer-crossing watcher of a window; owned by the GtkWindow, whose handlers are gone before it is freed.
struct CrossingWatch {
    std::function<void()> on_change;
};

gboolean on_crossing_event(GtkWidget*, GdkEvent*, CrossingWatch* watch) {
    run_or_die("pointer crossing", watch->on_change);
    return FALSE; // the window's own handling goes on
}

void on_unmap(GtkWidget*, CrossingWatch* watch) {
    run_or_die("pointer crossing", watch->on_change);
}

// The X server sends a window enter and leave crossings, also when the window is mapped, moved or resized
// under a resting pointer; the configure, map and unmap signals are watched as well, so that a window that
// grows under the pointer or hides beneath it is never left to the server's crossings alone.
void watch_crossings(GtkWidget* widget, std::function<void()> on_change) {
    if (auto* watch = static_cast<CrossingWatch*>(g_object_get_data(G_OBJECT(widget), crossing_key))) {
        watch->on_change = std::move(on_change);
        return;
    }
    auto owned = std::make_unique<CrossingWatch>();
    owned->on_change = std::move(on_change);
    CrossingWatch* watch = owned.get();
    g_object_set_data_full(G_OBJECT(widget), crossing_key, owned.release(),
                           [](gpointer data) { delete static_cast<CrossingWatch*>(data); });
    // Adds to the event mask of a realized window too, and realizes nothing.
    gtk_widget_add_events(widget, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_STRUCTURE_MASK);
    for (const char* signal : {"enter-notify-event", "leave-notify-event", "configure-event", "map-event"}) {
        glib::connect(widget, signal, on_crossing_event, watch);
    }
    glib::connect(widget, "unmap", on_unmap, watch);
}

class ShellWindow final : public platform::Window {
public:
    explicit ShellWindow(shell::Window& window) : window_(window) {}

    shell::Window& shell_window() const { return window_; }

    void show() override { window_.show(); }
    void hide() override { window_.hide(); }
    void focus() override { window_.focus(); }
    bool is_visible() const override {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.gtk_window()));
        return window_.is_visible() && gdk && gdk_window_is_visible(gdk);
    }
    double scale_factor() const override { return window_.scale_factor(); }
    void set_position(platform::Point physical) override { window_.set_position({physical.x, physical.y}); }
    void show_at(platform::Point physical) override { window_.show_at({physical.x, physical.y}); }
    std::uint32_t width() const override { return static_cast<std::uint32_t>(std::max(window_.inner_size().width, 0)); }
    void set_drawn_shape(std::vector<platform::DrawnRect> logical) override {
        window_.set_drawn_shape(std::move(logical));
    }
    std::optional<platform::Frame> frame() const override { return window_.geometry(); }
    std::optional<platform::PointerOverWindow> pointer() const override { return window_.pointer(); }
    void make_floating() override {
        GtkWindow* w = window_.gtk_window();
        gtk_window_stick(w);
        gtk_window_set_keep_above(w, TRUE);
        gtk_window_set_skip_taskbar_hint(w, TRUE);
        gtk_window_set_skip_pager_hint(w, TRUE);
        // Shown over the paste target, it must never take the keyboard focus from it.
        gtk_window_set_accept_focus(w, FALSE);
        gtk_window_set_focus_on_map(w, FALSE);
    }
    bool watch_right_clicks(std::function<void()> on_click) override {
        GtkWidget* widget = GTK_WIDGET(window_.gtk_window());
        gtk_widget_realize(widget);
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk || !GDK_IS_X11_WINDOW(gdk)) {
            return false;
        }
        auto watch = std::make_unique<RightClickWatch>();
        watch->on_click = std::move(on_click);
        int event_base = 0;
        int error_base = 0;
        if (!XQueryExtension(GDK_WINDOW_XDISPLAY(gdk), "XInputExtension", &watch->xi_opcode, &event_base,
                             &error_base)) {
            watch->xi_opcode = -1;
        }
        gdk_window_add_filter(gdk, filter_right_click, watch.get());
        g_object_set_data_full(G_OBJECT(widget), watch_key, watch.release(),
                               [](gpointer data) { delete static_cast<RightClickWatch*>(data); });
        return true;
    }
    void watch_pointer_crossings(std::function<void()> on_change) override {
        watch_crossings(GTK_WIDGET(window_.gtk_window()), std::move(on_change));
    }

private:
    shell::Window& window_;
};

// One item's id for its activate handler; the menu owns these.
struct MenuItemTarget {
    App* app = nullptr;
    std::string id;
};

class GtkPopupMenu final : public platform::Menu {
public:
    GtkPopupMenu(App& app, std::span<const platform::MenuEntry> entries)
        : menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))) {
        for (const auto& entry : entries) {
            GtkWidget* item = entry.id.empty() ? gtk_separator_menu_item_new()
                                               : gtk_menu_item_new_with_label(std::string(entry.text).c_str());
            if (!entry.id.empty()) {
                auto& target = targets_.emplace_back(std::make_unique<MenuItemTarget>());
                *target = {&app, std::string(entry.id)};
                glib::connect(item, "activate", &GtkPopupMenu::on_activate, target.get());
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item);
            gtk_widget_show(item);
        }
    }
    ~GtkPopupMenu() override = default;
    GtkPopupMenu(const GtkPopupMenu&) = delete;
    GtkPopupMenu& operator=(const GtkPopupMenu&) = delete;

    GtkMenu* menu() const { return GTK_MENU(menu_.get()); }

private:
    static void on_activate(GtkWidget*, MenuItemTarget* target) {
        run_or_die("menu item", [target] { target->app->menu_event(target->id); });
    }

    std::vector<std::unique_ptr<MenuItemTarget>> targets_; // before the menu: its handlers point into these
    glib::Toplevel menu_;
};

// A button press at the pointer on `window`: GTK places the menu and takes its grab from the trigger event,
// and without one a pop-up from the loop fails. It carries the time of the right click it answers, if any.
glib::Event trigger_at_pointer(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    glib::Event event(gdk_event_new(GDK_BUTTON_PRESS));
    GdkEventButton& button = event->button;
    button.window = GDK_WINDOW(g_object_ref(gdk)); // released with the event
    button.send_event = TRUE;
    auto* watch = static_cast<RightClickWatch*>(g_object_get_data(G_OBJECT(window), watch_key));
    button.time = watch && watch->press_time ? *watch->press_time : gdk_x11_display_get_user_time(display);
    if (watch) {
        watch->press_time.reset(); // a later pop-up from a command is no answer to that click
    }
    button.button = right_button;
    gdk_window_get_device_position_double(gdk, pointer, &button.x, &button.y, nullptr);
    gdk_device_get_position_double(pointer, nullptr, &button.x_root, &button.y_root);
    gdk_event_set_device(event.get(), pointer);
    return event;
}

class GtkWindowLayer final : public platform::WindowLayer {
public:
    explicit GtkWindowLayer(App& app) : app_(app) {}

    platform::Window* window(std::string_view label) override {
        assert_main_thread();
        shell::Window* window = app_.window(label);
        const auto it = adapters_.find(label);
        if (!window) {
            if (it != adapters_.end()) {
                adapters_.erase(it);
            }
            return nullptr;
        }
        if (it != adapters_.end() && &it->second->shell_window() == window) {
            return it->second.get();
        }
        auto& slot = adapters_[std::string(label)];
        slot = std::make_unique<ShellWindow>(*window);
        return slot.get();
    }

    std::optional<platform::Monitor> primary_monitor() const override {
        assert_main_thread();
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (!monitor) {
            return std::nullopt;
        }
        return physical(monitor);
    }

    std::vector<platform::Monitor> monitors() const override {
        assert_main_thread();
        std::vector<platform::Monitor> all;
        if (GdkDisplay* display = gdk_display_get_default()) {
            for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
                if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
                    all.push_back(physical(monitor));
                }
            }
        }
        return all;
    }

    tl::expected<std::shared_ptr<platform::Menu>, std::string>
    create_menu(std::span<const platform::MenuEntry> entries) override {
        assert_main_thread();
        return std::make_shared<GtkPopupMenu>(app_, entries);
    }

    tl::expected<void, std::string> popup_menu(const platform::Menu& menu, platform::Window& window) override {
        assert_main_thread();
        const auto* popup = dynamic_cast<const GtkPopupMenu*>(&menu);
        const auto* at = dynamic_cast<const ShellWindow*>(&window);
        if (!popup || !at) {
            return tl::unexpected(std::string("menu or window of another layer"));
        }
        GtkWidget* widget = GTK_WIDGET(at->shell_window().gtk_window());
        gtk_widget_realize(widget);
        if (!gtk_menu_get_attach_widget(popup->menu())) {
            gtk_menu_attach_to_widget(popup->menu(), widget, nullptr);
        }
        const glib::Event trigger = trigger_at_pointer(widget);
        gtk_menu_popup_at_pointer(popup->menu(), trigger.get());
        if (!gtk_widget_get_visible(GTK_WIDGET(popup->menu()))) {
            return tl::unexpected(std::string("the menu could not be shown"));
        }
        return {};
    }

private:
    // GDK gives a monitor's areas in logical pixels; the core places windows in physical ones.
    static platform::Monitor physical(GdkMonitor* monitor) {
        const int scale = gdk_monitor_get_scale_factor(monitor);
        const auto scaled = [scale](const GdkRectangle& a) {
            return platform::Frame{a.x * scale, a.y * scale, static_cast<std::uint32_t>(std::max(a.width, 0) * scale),
                                   static_cast<std::uint32_t>(std::max(a.height, 0) * scale)};
        };
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        GdkRectangle work{};
        gdk_monitor_get_workarea(monitor, &work);
        return {scaled(area), static_cast<double>(scale), scaled(work)};
    }

    App& app_;
    std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> adapters_;
};

} // namespace

std::shared_ptr<platform::WindowLayer> make_window_layer(App& app) {
    return std::make_shared<GtkWindowLayer>(app);
}

} // namespace shell
