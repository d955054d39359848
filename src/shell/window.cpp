#include "shell/window.hpp"

#include <algorithm>
#include <cmath>

#include "shell/bridge_script.hpp"
#include "shell/exit.hpp"
#include "log.hpp"
#include "shell/main_thread.hpp"
#include "shell/scheme.hpp"
#include "shell/shell.hpp"
#include "shell/shell_impl.hpp"

namespace shell {

namespace {

WebKitSettings* view_settings(bool automation) {
    WebKitSettings* settings = webkit_settings_new();
    // Software rendering and no page cache: the two views stay small, and no GPU is needed.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, automation);
    return settings;
}

bool ours(const char* uri) {
    return uri && std::string_view(uri).substr(0, scheme::base_uri.size()) == scheme::base_uri;
}

void finish_call(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
        g_object_unref(value);
    }
    if (error) {
        // A page that is loading or gone misses the event; nothing is queued for it.
        g_error_free(error);
    }
}

} // namespace

int to_pixels(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int>(std::trunc(std::clamp(value, -2147483648.0, 2147483647.0)));
}

Window::Window(App& app, const app_context::WindowDefinition& d, WebKitWebContext* context, WebKitWebView* related,
               bool automation)
    : app_(app), label_(d.label), url_(std::string(scheme::base_uri) + d.url), resizable_(d.resizable) {
    assert_main_thread();
    content_ = webkit_user_content_manager_new();
    std::vector<std::string> scripts = {bridge_script(label_)};
    scripts.insert(scripts.end(), app.hooks().page_scripts.begin(), app.hooks().page_scripts.end());
    for (const auto& source : scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_, std::string(message_handler_name).c_str(), nullptr);
    g_signal_connect(content_, "script-message-with-reply-received::quillorbant", G_CALLBACK(on_message), this);

    WebKitSettings* settings = view_settings(automation);
    // One web process for both views: the second is related to the first (and so shares its context).
    view_ = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                   "user-content-manager", content_, "settings", settings, nullptr))
                    : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                   content_, "settings", settings, "is-controlled-by-automation",
                                                   automation, nullptr));
    g_object_unref(settings);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(window_); // kept until the process ends, hidden or shown
    gtk_window_set_title(window_, d.title.c_str());
    gtk_window_set_resizable(window_, d.resizable);
    gtk_window_set_decorated(window_, d.decorations);
    gtk_window_set_keep_above(window_, d.always_on_top);
    gtk_window_set_skip_taskbar_hint(window_, d.skip_taskbar);
    gtk_window_set_skip_pager_hint(window_, d.skip_taskbar);
    if (d.visible_on_all_workspaces) {
        gtk_window_stick(window_);
    }
    if (d.transparent) {
        // A window that shows itself over the paste target must never take the keyboard focus from it.
        gtk_window_set_accept_focus(window_, FALSE);
        gtk_window_set_focus_on_map(window_, FALSE);
        set_transparent_background();
    }
    gtk_widget_set_size_request(GTK_WIDGET(view_), d.width, d.height);
    if (d.resizable) {
        gtk_window_set_default_size(window_, d.width, d.height);
    }
    if (d.position) {
        gtk_window_move(window_, (*d.position)[0], (*d.position)[1]);
    } else if (d.centered) {
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);

    reload();
    if (d.visible) {
        gtk_widget_show(GTK_WIDGET(window_));
    }
}

Window::~Window() {
    if (window_) {
        gtk_widget_destroy(GTK_WIDGET(window_));
        g_object_unref(window_);
    }
    if (content_) {
        g_object_unref(content_);
    }
}

void Window::reload() {
    webkit_web_view_load_uri(view_, url_.c_str());
}

std::string Window::uri() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

void Window::show() {
    assert_main_thread();
    gtk_widget_show(GTK_WIDGET(window_));
}

void Window::hide() {
    assert_main_thread();
    gtk_widget_hide(GTK_WIDGET(window_));
}

void Window::focus() {
    assert_main_thread();
    gtk_window_present(window_);
}

bool Window::is_visible() const {
    assert_main_thread();
    return gtk_widget_get_visible(GTK_WIDGET(window_));
}

int Window::scale_factor() const {
    assert_main_thread();
    return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

Size Window::inner_size() const {
    assert_main_thread();
    const int scale = scale_factor();
    int width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
    int height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
    if (!gtk_widget_get_realized(GTK_WIDGET(view_))) {
        gtk_widget_get_size_request(GTK_WIDGET(view_), &width, &height); // not laid out yet: the asked size
    }
    return {width * scale, height * scale};
}

Position Window::outer_position() const {
    assert_main_thread();
    const int scale = scale_factor();
    int x = 0;
    int y = 0;
    gtk_window_get_position(window_, &x, &y);
    return {x * scale, y * scale};
}

void Window::set_size(Size logical) {
    assert_main_thread();
    // The view's requested size sets the window's size; it may be smaller than the defined one.
    gtk_widget_set_size_request(GTK_WIDGET(view_), logical.width, logical.height);
    if (resizable_) {
        gtk_window_resize(window_, logical.width, logical.height);
    }
}

void Window::set_position(Position physical) {
    assert_main_thread();
    const int scale = scale_factor();
    gtk_window_move(window_, physical.x / scale, physical.y / scale);
}

void Window::set_always_on_top(bool on) {
    assert_main_thread();
    gtk_window_set_keep_above(window_, on);
}

void Window::start_dragging() {
    assert_main_thread();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
}

void Window::set_ignore_pointer_events(bool ignore) {
    assert_main_thread();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk) {
        return;
    }
    if (ignore) {
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
        cairo_region_destroy(empty);
    } else {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
}

bool Window::set_transparent_background() {
    assert_main_thread();
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    if (!visual) {
        return false;
    }
    gtk_widget_set_visual(GTK_WIDGET(window_), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
    return true;
}

void Window::deliver_event(const std::string& name, const std::string& payload) {
    assert_main_thread();
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    webkit_web_view_call_async_javascript_function(
        view_, deliver_event_body.data(), static_cast<gssize>(deliver_event_body.size()), g_variant_builder_end(&args),
        nullptr, nullptr, nullptr, finish_call, nullptr);
}

void Window::deliver_window(std::string_view kind, const std::string& payload) {
    assert_main_thread();
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "kind", g_variant_new_string(std::string(kind).c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    webkit_web_view_call_async_javascript_function(
        view_, deliver_window_body.data(), static_cast<gssize>(deliver_window_body.size()),
        g_variant_builder_end(&args), nullptr, nullptr, nullptr, finish_call, nullptr);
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

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    run_or_die("close request", [w] { w->request_close(); });
    return TRUE; // a window that is to go is destroyed by request_close itself
}

gboolean Window::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* w = static_cast<Window*>(self);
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

gboolean Window::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    auto* w = static_cast<Window*>(self);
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

gboolean Window::on_focus(GtkWidget*, GdkEventFocus* event, gpointer self) {
    auto* w = static_cast<Window*>(self);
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

gboolean Window::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
    auto* w = static_cast<Window*>(self);
    run_or_die("page message", [w, value, reply] {
        std::string text;
        if (jsc_value_is_string(value)) {
            char* raw = jsc_value_to_string(value);
            text = raw;
            g_free(raw);
        }
        w->app_.impl().handle_message(*w, text, make_responder(reply, jsc_value_get_context(value)));
    });
    return TRUE;
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) {
    auto* w = static_cast<Window*>(self);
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

GtkWidget* Window::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr; // pages never open windows
}

void Window::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* w = static_cast<Window*>(self);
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
