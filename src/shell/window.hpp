#pragma once
// One window of the application: a GtkWindow holding a WebKitWebView that shows the embedded page, with its
// own content manager and bridge script, and the messages of its page. Every member runs on the main thread.
// The window owns its GTK and WebKit objects; the handlers it connects are disconnected before they go.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/app_context.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/window.hpp"

namespace shell {

class App;

struct Size {
    int width = 0;
    int height = 0;
};
struct Position {
    int x = 0;
    int y = 0;
};

using platform::to_pixels;

class Window {
public:
    // Creates the window from its definition; `related` shares its web process (null for the first).
    Window(App& app, const app_context::WindowDefinition& definition, WebKitWebContext* context, WebKitWebView* related,
           bool automation);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return label_; }
    App& app() const { return app_; }
    GtkWindow* gtk_window() const { return GTK_WINDOW(window_.get()); }
    WebKitWebView* view() const { return view_.get(); }
    // The page the window shows, or null before the first load.
    std::string uri() const;

    void show();
    void hide();
    void focus();
    bool is_visible() const;
    int scale_factor() const;
    Size inner_size() const; // physical pixels
    // Physical pixels, read from the X server: GDK's copy lags behind a move until its configure event.
    Position outer_position() const;
    void set_size(Size logical);
    // Moves a shown window's X window itself: GTK's move takes logical pixels and rounds odd ones at scale 2.
    void set_position(Position physical);
    // Shows the window at `physical`, placed before it is mapped and again once the window manager has mapped it:
    // a manager may put a newly mapped window where it likes. A window already mapped only moves.
    void show_at(Position physical);
    // The client area as the X server has it now; none while the window is not mapped.
    std::optional<platform::Frame> geometry() const;
    // The pointer and the client area, in one round trip; none while unmapped or off this screen.
    std::optional<platform::PointerOverWindow> pointer() const;
    void set_always_on_top(bool on);
    void start_dragging();
    void set_ignore_pointer_events(bool ignore);
    // Fully transparent background of the window and then of its web view; false when the window has no
    // visual with an alpha channel.
    bool set_transparent_background();
    // What the page draws (logical pixels of the client area). While the screen has no compositing manager,
    // which alone shows a transparent window's rest, the window's bounding and input shapes are cut to it.
    void set_drawn_shape(std::vector<platform::DrawnRect> logical);

    // Hands an event (name and compact JSON) to the page's listeners.
    void deliver_event(const std::string& name, const std::string& payload);
    // Hands a notification of this window ("moved", "focus") to the page.
    void deliver_window(std::string_view kind, const std::string& payload);

    // Runs the close path: the window-event hook decides; a close it does not prevent destroys the window.
    void request_close();

    // Loads the window's page afresh.
    void reload();

private:
    // The steps of construction, after the content manager and the web view exist.
    void embed_view(const app_context::WindowDefinition& definition);
    void connect_signals();
    void disconnect_signals();
    // Hands the page's bridge a message of the channel's `kind` (page_channel.hpp) with its two strings.
    void send_to_page(const char* kind, const std::string& name, const std::string& payload);

    static gboolean on_delete(GtkWidget*, GdkEvent*, Window* self);
    static gboolean on_key(GtkWidget*, GdkEventKey* event, Window* self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, Window* self);
    static gboolean on_focus(GtkWidget*, GdkEventFocus* event, Window* self);
    static gboolean on_map(GtkWidget*, GdkEvent*, Window* self);
    static void on_composited_changed(GdkScreen*, Window* self);
    // Sets the X window's bounding and input shapes from the drawn shape, the compositing and the pointer rule.
    void apply_shape();
    static gboolean on_message(WebKitWebView*, WebKitUserMessage* message, Window* self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     Window* self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, Window* self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent load, Window* self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, Window* self);

    App& app_;
    std::string label_;
    std::string url_;
    bool resizable_ = true;
    // Released in reverse order: the window (destroyed with the view in it), the view, the content manager.
    glib::Object<WebKitUserContentManager> content_;
    glib::Object<WebKitWebView> view_;
    glib::Toplevel window_;
    Position last_position_{-1, -1};
    Size last_size_{-1, -1};
    // Where show_at put a window that was not yet mapped, applied again when it is.
    std::optional<Position> place_on_map_;
    std::optional<std::vector<platform::DrawnRect>> drawn_shape_; // none: the page has reported nothing
    std::vector<platform::Frame> shape_rows_; // the shape applied (logical pixels); empty while unshaped
    bool shaped_ = false;
    bool ignore_pointer_ = false;
    bool watching_compositing_ = false;
};

} // namespace shell
