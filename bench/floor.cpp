// The platform floor for bench/startup: two bare WebKitGTK windows with the application's web-context and
// view settings (one shared web process, software rendering, no caches), a main window and a small RGBA
// overlay, each showing a trivial page. Whatever the application uses beyond this is its own.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// Returns a reference the caller owns; main shares the one object between both views and then
// drops it.
WebKitSettings* settings() {
    WebKitSettings* s = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(s, FALSE);
    return s;
}

// The size is requested on the view, not the window, so the window takes its size from its
// content. `overlay` selects a borderless, transparent window that stays on top and refuses the
// focus.
GtkWidget* window_with(WebKitWebView* view, int width, int height, bool overlay) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
    if (overlay) {
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
        gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
        // The visual has to be set before the window is realised, which gtk_widget_show_all does
        // below. On a screen without an RGBA visual the window keeps its default one.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
            gtk_widget_set_visual(window, visual);
            gtk_widget_set_app_paintable(window, TRUE);
        }
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    } else {
        gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    return window;
}

constexpr const char* page =
    "<!doctype html><html><body style=\"margin:0;background:#121212;color:#eceae6\">floor</body></html>";

} // namespace

int main(int argc, char** argv) {
    // GDK reads this when it opens the display, so it must come before gtk_init.
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    // GTK takes the window's class name from the program name, and idle_cpu finds the floor's
    // windows by it. It must be set before the windows are realised.
    g_set_prgname("quillorbant-floor");

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSettings* s = settings();
    auto* main_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", s, nullptr));
    // A related view joins the web process of `main_view` and takes its context, so no
    // "web-context" is given here.
    auto* overlay_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main_view, "settings", s, nullptr));
    // Each view holds its own reference to the settings by now.
    g_object_unref(s);

    GtkWidget* main_window = window_with(main_view, 820, 620, false);
    // idle_cpu waits for a visible window of exactly 128 by 40, so the size must change in both
    // places.
    window_with(overlay_view, 128, 40, true);
    // Connected to the main window alone: closing the overlay leaves the loop running.
    g_signal_connect(main_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(main_view, page, nullptr);
    webkit_web_view_load_html(overlay_view, "<!doctype html><html><body style=\"margin:0\"></body></html>", nullptr);
    gtk_main();
    return 0;
}
