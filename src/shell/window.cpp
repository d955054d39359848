#include "shell/window.hpp"

#include <algorithm>
#include <cmath>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "log.hpp"
#include "platform/linux/x11_ptr.hpp"
#include "shell/bridge_script.hpp"
#include "shell/drawn_shape.hpp"
#include "shell/exit.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_channel.hpp"
#include "shell/scheme.hpp"
#include "shell/shell.hpp"
#include "shell/shell_impl.hpp"
#include "shell/webkit_ptr.hpp"

namespace shell {

namespace {

glib::Object<WebKitSettings> view_settings(bool automation) {
    glib::Object<WebKitSettings> settings(webkit_settings_new());
    WebKitSettings* s = settings.get();
    // Software rendering and no page cache: the two views stay small, and no GPU is needed.
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    webkit_settings_set_enable_developer_extras(s, automation);
    return settings;
}

bool ours(const char* uri) {
    return uri && std::string_view(uri).substr(0, scheme::base_uri.size()) == scheme::base_uri;
}

// WebKit answers a WebDriver screenshot only once the page has painted after the request. Without compositing
// (the views' policy) a page with nothing to change never paints, and the request of a settled page would wait
// forever. Under automation a one-pixel box outside the page's body turns all but clear and back ten times a
// second: the page repaints that pixel, unseen, and a request waits no longer than that. In a transparent window
// it sits in the middle, which that window still shows when it is cut to what its page draws (no compositing
// manager): a repaint outside the cut is never drawn.
constexpr std::string_view automation_repaint_script = R"js(document.addEventListener("DOMContentLoaded", () => {
  const box = document.createElement("quillorbant-automation-repaint");
  box.style.cssText = "display: block; position: fixed; left: 0; top: 0; width: 1px; height: 1px; pointer-events: none";
  if (window.__QUILLORBANT_REPAINT_MIDDLE__) Object.assign(box.style, { left: "50%", top: "50%" });
  document.documentElement.appendChild(box);
  let step = false;
  setInterval(() => {
    step = !step;
    box.style.backgroundColor = step ? "rgba(0, 0, 0, 0.004)" : "transparent";
  }, 100);
});)js";

// The bridge and the plug-ins' scripts at document start.
glib::Object<WebKitUserContentManager> content_manager(const std::string& label,
                                                       const std::vector<std::string>& page_scripts, bool automation,
                                                       bool transparent) {
    glib::Object<WebKitUserContentManager> content(webkit_user_content_manager_new());
    std::vector<std::string> scripts = {bridge_script(label)};
    scripts.insert(scripts.end(), page_scripts.begin(), page_scripts.end());
    if (automation) {
        if (transparent) {
            scripts.emplace_back("window.__QUILLORBANT_REPAINT_MIDDLE__ = true;");
        }
        scripts.emplace_back(automation_repaint_script);
    }
    for (const auto& source : scripts) {
        const glib::UserScript script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                             nullptr));
        webkit_user_content_manager_add_script(content.get(), script.get());
    }
    return content;
}

glib::Object<WebKitWebView> web_view(WebKitUserContentManager* content, WebKitWebContext* context,
                                     WebKitWebView* related, bool automation) {
    const auto settings = view_settings(automation);
    // One web process for both views: the second is related to the first (and so shares its context).
    GObject* view =
        related
            ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                                    "settings", settings.get(), nullptr))
            : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                    "settings", settings.get(), "is-controlled-by-automation", automation, nullptr));
    return glib::adopt(WEBKIT_WEB_VIEW(view));
}

// A top-level window with the definition's traits, empty yet.
glib::Toplevel toplevel(const app_context::WindowDefinition& d) {
    // Kept until the window is destroyed, hidden or shown.
    glib::Toplevel widget(GTK_WIDGET(g_object_ref_sink(gtk_window_new(GTK_WINDOW_TOPLEVEL))));
    GtkWindow* window = GTK_WINDOW(widget.get());
    gtk_window_set_title(window, d.title.c_str());
    gtk_window_set_resizable(window, d.resizable);
    gtk_window_set_decorated(window, d.decorations);
    gtk_window_set_keep_above(window, d.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, d.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, d.skip_taskbar);
    if (d.visible_on_all_workspaces) {
        gtk_window_stick(window);
    }
    if (d.transparent) {
        // A window that shows itself over the paste target must never take the keyboard focus from it.
        gtk_window_set_accept_focus(window, FALSE);
        gtk_window_set_focus_on_map(window, FALSE);
    }
    return widget;
}

// Room left for a window manager's title bar and borders, which are not known before the window is mapped.
constexpr int frame_allowance_width = 16;
constexpr int frame_allowance_height = 48;

// The defined size, shrunk to the primary monitor's work area where that is smaller: a window the user cannot
// resize must still fit the screen, and its page scrolls instead.
Size fitted_size(const app_context::WindowDefinition& d) {
    Size size{d.width, d.height};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (!monitor) {
        return size;
    }
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width > frame_allowance_width) {
        size.width = std::min(size.width, area.width - frame_allowance_width);
    }
    if (area.height > frame_allowance_height) {
        size.height = std::min(size.height, area.height - frame_allowance_height);
    }
    return size;
}

struct XWindow {
    ::Display* display = nullptr;
    ::Window id = 0;
};

// The X window behind a top-level widget, realized first so that it exists before the window is first shown.
std::optional<XWindow> x_window(GtkWidget* widget) {
    gtk_widget_realize(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) {
        return std::nullopt;
    }
    return XWindow{GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk)};
}

// The client area's size from the server.
std::optional<Size> x_size(const XWindow& w) {
    ::Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (!XGetGeometry(w.display, w.id, &root, &x, &y, &width, &height, &border, &depth)) {
        return std::nullopt;
    }
    return Size{static_cast<int>(width), static_cast<int>(height)};
}

// Where the client area's top-left corner is on the root window.
std::optional<Position> root_origin(const XWindow& w) {
    int x = 0;
    int y = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(w.display, w.id, DefaultRootWindow(w.display), 0, 0, &x, &y, &child)) {
        return std::nullopt;
    }
    return Position{x, y};
}

// The left and top widths of a window manager's frame around the client, (0, 0) without one.
Position frame_offset(const XWindow& w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom extents = XInternAtom(w.display, "_NET_FRAME_EXTENTS", True);
    if (extents == None || XGetWindowProperty(w.display, w.id, extents, 0, 4, False, XA_CARDINAL, &type, &format,
                                              &count, &after, &data) != Success) {
        return {};
    }
    const x11::Memory<unsigned char> owned(data);
    if (type != XA_CARDINAL || format != 32 || count != 4) {
        return {};
    }
    const auto* values = reinterpret_cast<const long*>(data); // format 32 comes as longs
    return {static_cast<int>(values[0]), static_cast<int>(values[2])};
}

} // namespace

Window::Window(App& app, const app_context::WindowDefinition& d, WebKitWebContext* context, WebKitWebView* related,
               bool automation)
    : app_(app), label_(d.label), url_(std::string(scheme::base_uri) + d.url), resizable_(d.resizable) {
    assert_main_thread();
    content_ = content_manager(label_, app.hooks().page_scripts, automation, d.transparent);
    view_ = web_view(content_.get(), context, related, automation);
    window_ = toplevel(d);
    embed_view(d);
    connect_signals();
    reload();
    if (d.visible) {
        gtk_widget_show(window_.get());
    }
}

void Window::embed_view(const app_context::WindowDefinition& d) {
    if (d.transparent) {
        set_transparent_background();
    }
    GtkWidget* view = GTK_WIDGET(view_.get());
    const Size size = d.resizable ? Size{d.width, d.height} : fitted_size(d);
    gtk_widget_set_size_request(view, size.width, size.height);
    if (d.resizable) {
        gtk_window_set_default_size(gtk_window(), d.width, d.height);
    }
    if (d.position) {
        gtk_window_move(gtk_window(), (*d.position)[0], (*d.position)[1]);
    } else if (d.centered) {
        gtk_window_set_position(gtk_window(), GTK_WIN_POS_CENTER);
    }
    gtk_container_add(GTK_CONTAINER(window_.get()), view);
    gtk_widget_show(view);
}

void Window::connect_signals() {
    WebKitWebView* view = view_.get();
    glib::connect(view, "user-message-received", &Window::on_message, this);
    glib::connect(view, "decide-policy", &Window::on_decide_policy, this);
    glib::connect(view, "create", &Window::on_create, this);
    glib::connect(view, "load-changed", &Window::on_load_changed, this);
    glib::connect(view, "web-process-terminated", &Window::on_web_process_terminated, this);

    GtkWidget* window = window_.get();
    glib::connect(window, "delete-event", &Window::on_delete, this);
    glib::connect(window, "key-press-event", &Window::on_key, this);
    glib::connect(window, "configure-event", &Window::on_configure, this);
    glib::connect(window, "focus-in-event", &Window::on_focus, this);
    glib::connect(window, "focus-out-event", &Window::on_focus, this);
    glib::connect(window, "map-event", &Window::on_map, this);
}

void Window::disconnect_signals() {
    GdkScreen* screen = window_ ? gtk_widget_get_screen(window_.get()) : nullptr;
    for (gpointer instance : {static_cast<gpointer>(content_.get()), static_cast<gpointer>(view_.get()),
                              static_cast<gpointer>(window_.get()), static_cast<gpointer>(screen)}) {
        if (instance) {
            g_signal_handlers_disconnect_by_data(instance, this);
        }
    }
}

Window::~Window() {
    // First: destroying the widgets emits signals (focus out, unmap, the view's teardown), and none of them may
    // reach a window that is half gone.
    disconnect_signals();
}

void Window::reload() {
    webkit_web_view_load_uri(view_.get(), url_.c_str());
}

std::string Window::uri() const {
    const char* uri = webkit_web_view_get_uri(view_.get());
    return uri ? uri : "";
}

void Window::show() {
    assert_main_thread();
    gtk_widget_show(window_.get());
}

void Window::hide() {
    assert_main_thread();
    gtk_widget_hide(window_.get());
}

void Window::focus() {
    assert_main_thread();
    gtk_window_present(gtk_window());
}

bool Window::is_visible() const {
    assert_main_thread();
    return gtk_widget_get_visible(window_.get());
}

int Window::scale_factor() const {
    assert_main_thread();
    return gtk_widget_get_scale_factor(window_.get());
}

Size Window::inner_size() const {
    assert_main_thread();
    const int scale = scale_factor();
    int width = gtk_widget_get_allocated_width(GTK_WIDGET(view_.get()));
    int height = gtk_widget_get_allocated_height(GTK_WIDGET(view_.get()));
    if (!gtk_widget_get_realized(GTK_WIDGET(view_.get()))) {
        gtk_widget_get_size_request(GTK_WIDGET(view_.get()), &width, &height); // not laid out yet: the asked size
    }
    return {width * scale, height * scale};
}

Position Window::outer_position() const {
    assert_main_thread();
    const auto w = x_window(window_.get());
    const auto origin = w && gtk_widget_get_mapped(window_.get()) ? root_origin(*w) : std::nullopt;
    if (!origin) {
        // Not mapped yet: where GTK will put it when it maps it.
        const int scale = scale_factor();
        int x = 0;
        int y = 0;
        gtk_window_get_position(gtk_window(), &x, &y);
        return {x * scale, y * scale};
    }
    const Position frame = frame_offset(*w);
    return {origin->x - frame.x, origin->y - frame.y};
}

std::optional<platform::Frame> Window::geometry() const {
    assert_main_thread();
    const auto w = x_window(window_.get());
    if (!w || !gtk_widget_get_mapped(window_.get())) {
        return std::nullopt;
    }
    const auto size = x_size(*w);
    const auto origin = root_origin(*w);
    if (!size || !origin) {
        return std::nullopt;
    }
    return platform::Frame{origin->x, origin->y, static_cast<std::uint32_t>(size->width),
                           static_cast<std::uint32_t>(size->height)};
}

std::optional<platform::PointerOverWindow> Window::pointer() const {
    assert_main_thread();
    const auto w = x_window(window_.get());
    if (!w || !gtk_widget_get_mapped(window_.get())) {
        return std::nullopt;
    }
    ::Window root = 0;
    ::Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned mask = 0;
    // False: the pointer is on another screen.
    if (!XQueryPointer(w->display, w->id, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
        return std::nullopt;
    }
    // The size the server last reported in a configure event, which GDK keeps: no second round trip per check.
    GdkWindow* gdk = gtk_widget_get_window(window_.get());
    const int scale = gdk_window_get_scale_factor(gdk);
    const auto width = static_cast<std::uint32_t>(gdk_window_get_width(gdk) * scale);
    const auto height = static_cast<std::uint32_t>(gdk_window_get_height(gdk) * scale);
    const int x = win_x / scale;
    const int y = win_y / scale;
    const bool on_shape =
        !shaped_ || std::any_of(shape_rows_.begin(), shape_rows_.end(), [&](const platform::Frame& r) {
            return r.x <= x && x < r.x + static_cast<int>(r.width) && r.y <= y && y < r.y + static_cast<int>(r.height);
        });
    return platform::PointerOverWindow{{root_x, root_y}, {root_x - win_x, root_y - win_y, width, height}, on_shape};
}

void Window::set_size(Size logical) {
    assert_main_thread();
    // The view's requested size sets the window's size; it may be smaller than the defined one.
    gtk_widget_set_size_request(GTK_WIDGET(view_.get()), logical.width, logical.height);
    if (resizable_) {
        gtk_window_resize(gtk_window(), logical.width, logical.height);
    }
}

void Window::set_position(Position physical) {
    assert_main_thread();
    const int scale = scale_factor();
    // GTK keeps its own record of the position, which it applies when it maps the window.
    gtk_window_move(gtk_window(), physical.x / scale, physical.y / scale);
    if (!gtk_widget_get_mapped(window_.get())) {
        return;
    }
    if (const auto w = x_window(window_.get())) {
        XMoveWindow(w->display, w->id, physical.x, physical.y);
        XFlush(w->display);
    }
}

void Window::show_at(Position physical) {
    assert_main_thread();
    set_position(physical);
    if (gtk_widget_get_mapped(window_.get())) {
        return;
    }
    place_on_map_ = physical;
    gtk_widget_show(window_.get());
}

gboolean Window::on_map(GtkWidget*, GdkEvent*, Window* w) {
    run_or_die("window event", [w] {
        if (const auto at = std::exchange(w->place_on_map_, std::nullopt)) {
            w->set_position(*at);
        }
    });
    return FALSE;
}

void Window::set_always_on_top(bool on) {
    assert_main_thread();
    gtk_window_set_keep_above(gtk_window(), on);
}

void Window::start_dragging() {
    assert_main_thread();
    GdkDisplay* display = gtk_widget_get_display(window_.get());
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gtk_window(), 1, x, y, gtk_get_current_event_time());
}

void Window::set_ignore_pointer_events(bool ignore) {
    assert_main_thread();
    ignore_pointer_ = ignore;
    apply_shape();
}

void Window::set_drawn_shape(std::vector<platform::DrawnRect> logical) {
    assert_main_thread();
    if (!watching_compositing_) {
        // A compositing manager can start or stop at any time; the shape follows it.
        glib::connect(gtk_widget_get_screen(window_.get()), "composited-changed", &Window::on_composited_changed, this);
        watching_compositing_ = true;
    }
    if (drawn_shape_ == logical) {
        return;
    }
    drawn_shape_ = std::move(logical);
    apply_shape();
}

void Window::on_composited_changed(GdkScreen*, Window* w) {
    run_or_die("window event", [w] { w->apply_shape(); });
}

void Window::apply_shape() {
    gtk_widget_realize(window_.get()); // the shapes belong to the X window, which a hidden window may lack
    GdkWindow* gdk = gtk_widget_get_window(window_.get());
    if (!gdk) {
        return;
    }
    const bool cut = drawn_shape_ && !gdk_screen_is_composited(gtk_widget_get_screen(window_.get())) &&
                     gdk_display_supports_shapes(gdk_window_get_display(gdk));
    // In the window's logical pixels, which GDK scales to the X window's.
    shape_rows_ = cut ? drawn_rows(*drawn_shape_) : std::vector<platform::Frame>{};
    const glib::Region region(cairo_region_create());
    for (const auto& row : shape_rows_) {
        const cairo_rectangle_int_t r{row.x, row.y, static_cast<int>(row.width), static_cast<int>(row.height)};
        cairo_region_union_rectangle(region.get(), &r);
    }
    shaped_ = cut;
    gdk_window_shape_combine_region(gdk, cut ? region.get() : nullptr, 0, 0);
    if (ignore_pointer_) {
        const glib::Region empty(cairo_region_create());
        gdk_window_input_shape_combine_region(gdk, empty.get(), 0, 0);
    } else {
        gdk_window_input_shape_combine_region(gdk, cut ? region.get() : nullptr, 0, 0);
    }
}

bool Window::set_transparent_background() {
    assert_main_thread();
    GdkScreen* screen = gtk_widget_get_screen(window_.get());
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    if (!visual) {
        return false;
    }
    gtk_widget_set_visual(window_.get(), visual);
    gtk_widget_set_app_paintable(window_.get(), TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_.get(), &clear);
    return true;
}

void Window::send_to_page(const char* kind, const std::string& name, const std::string& payload) {
    // No reply is asked for: a page that is loading or gone misses the event, with nothing queued for it.
    webkit_web_view_send_message_to_page(
        view_.get(), webkit_user_message_new(kind, g_variant_new("(ss)", name.c_str(), payload.c_str())), nullptr,
        nullptr, nullptr);
}

void Window::deliver_event(const std::string& name, const std::string& payload) {
    assert_main_thread();
    send_to_page(page_channel::event, name, payload);
}

void Window::deliver_window(std::string_view kind, const std::string& payload) {
    assert_main_thread();
    send_to_page(page_channel::window, std::string(kind), payload);
}

void Window::request_close() {
    assert_main_thread();
    WindowEvent event{WindowEventKind::CloseRequested};
    if (app_.hooks().window_event) {
        app_.hooks().window_event(*this, event);
    }
    if (!event.prevent_close) {
        app_.impl().destroy_window(label_);
    }
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, Window* w) {
    run_or_die("close request", [w] { w->request_close(); });
    return TRUE; // a window that is to go is destroyed by request_close itself
}

gboolean Window::on_key(GtkWidget*, GdkEventKey* event, Window* w) {
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) {
        return FALSE;
    }
    switch (gdk_keyval_to_lower(event->keyval)) {
    case GDK_KEY_w:
        run_or_die("close request", [w] { w->request_close(); });
        return TRUE;
    case GDK_KEY_q:
        w->app_.request_exit(0);
        return TRUE;
    default:
        return FALSE;
    }
}

gboolean Window::on_configure(GtkWidget*, GdkEventConfigure* event, Window* w) {
    run_or_die("window event", [w, event] {
        const int scale = w->scale_factor();
        const Position position{event->x * scale, event->y * scale};
        const Size size{event->width * scale, event->height * scale};
        const bool moved = position.x != w->last_position_.x || position.y != w->last_position_.y;
        const bool resized = size.width != w->last_size_.width || size.height != w->last_size_.height;
        w->last_position_ = position;
        w->last_size_ = size;
        auto& hook = w->app_.hooks().window_event;
        if (moved) {
            WindowEvent e{WindowEventKind::Moved};
            if (hook) {
                hook(*w, e);
            }
            w->deliver_window("moved", json_io::dump_compact(json_io::Json{{"x", position.x}, {"y", position.y}}));
        }
        if (resized && hook) {
            WindowEvent e{WindowEventKind::Resized};
            hook(*w, e);
        }
    });
    return FALSE;
}

gboolean Window::on_focus(GtkWidget*, GdkEventFocus* event, Window* w) {
    run_or_die("window event", [w, event] {
        const bool focused = event->in != 0;
        WindowEvent e{focused ? WindowEventKind::Focused : WindowEventKind::Unfocused};
        if (w->app_.hooks().window_event) {
            w->app_.hooks().window_event(*w, e);
        }
        w->deliver_window("focus", focused ? "true" : "false");
    });
    return FALSE;
}

gboolean Window::on_message(WebKitWebView*, WebKitUserMessage* message, Window* w) {
    if (g_strcmp0(webkit_user_message_get_name(message), page_channel::call) != 0) {
        return FALSE; // WebKit answers it as unhandled
    }
    run_or_die("page message", [w, message] {
        GVariant* parameters = webkit_user_message_get_parameters(message);
        std::string text;
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
            text = g_variant_get_string(parameters, nullptr);
        }
        handle_with_reply(message,
                          [&](const Responder& respond) { w->app_.impl().receive(*w, std::move(text), respond); });
    });
    return TRUE;
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  Window* w) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        // Top frame and sub-frames alike stay on our scheme; a dropped file or a link elsewhere goes nowhere.
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (ours(uri)) {
            webkit_policy_decision_use(decision);
        } else {
            logging::line("shell", "{}: navigation away from the application refused", w->label_);
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

GtkWidget* Window::on_create(WebKitWebView*, WebKitNavigationAction*, Window*) {
    return nullptr; // pages never open windows
}

void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent load, Window* w) {
    if (load != WEBKIT_LOAD_FINISHED || !w->app_.hooks().window_event) {
        return;
    }
    run_or_die("window event", [w] {
        WindowEvent e{WindowEventKind::Loaded};
        w->app_.hooks().window_event(*w, e);
    });
}

void Window::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, Window* w) {
    logging::line("shell", "{}: web process ended ({}); reloading the page", w->label_,
                  reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or terminated");
    // Reload from the main loop, after WebKit has finished with the dead process.
    post([&app = w->app_, label = w->label_] {
        if (Window* window = app.window(label)) {
            window->reload();
        }
    });
}

} // namespace shell
