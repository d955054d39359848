#include "platform/linux/xkb_key_tap.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/x11_ptr.hpp"
#include "platform/linux/xkb_modifiers.hpp"
#include "threads.hpp"

namespace platform {
namespace {

constexpr unsigned long modifier_changes = XkbModifierStateMask | XkbModifierBaseMask;

class XkbTap;

// The GLib side of a tap: the connection's descriptor, polled by the main loop.
struct TapSource {
    GSource base;
    GPollFD poll;
    XkbTap* tap;
};

class XkbTap : public KeyTap {
public:
    XkbTap(x11::Display display, int xkb_event, TapCallback callback)
        : display_(std::move(display)), xkb_event_(xkb_event), masks_(xkb::modifier_masks(display_.get())),
          callback_(std::move(callback)) {}
    XkbTap(const XkbTap&) = delete;
    XkbTap& operator=(const XkbTap&) = delete;
    ~XkbTap() override = default; // the source leaves the main loop before the connection closes

    bool attach() {
        static GSourceFuncs funcs = {prepare, check, dispatch, nullptr, nullptr, nullptr};
        GSource* source = g_source_new(&funcs, sizeof(TapSource));
        if (!source) {
            return false;
        }
        auto* tap_source = reinterpret_cast<TapSource*>(source);
        tap_source->tap = this;
        tap_source->poll.fd = ConnectionNumber(display_.get());
        tap_source->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
        g_source_add_poll(source, &tap_source->poll);
        g_source_set_name(source, "hotkey tap");
        if (g_source_attach(source, nullptr) == 0) {
            g_source_unref(source);
            return false;
        }
        source_.reset(source);
        return true;
    }

    void enable() override {
        XkbSelectEventDetails(display_.get(), XkbUseCoreKbd, XkbStateNotify, modifier_changes, modifier_changes);
        XFlush(display_.get());
    }

private:
    bool queued() const { return XEventsQueued(display_.get(), QueuedAlready) > 0; }

    void dispatch_pending() {
        while (XPending(display_.get()) > 0) {
            XEvent event;
            XNextEvent(display_.get(), &event);
            if (event.type != xkb_event_) {
                continue;
            }
            const auto& xkb_event = reinterpret_cast<const XkbEvent&>(event);
            if (xkb_event.any.xkb_type != XkbStateNotify) {
                continue;
            }
            // The keys that are down, as the hardware reading has it (platform::Keyboard::modifier_flags).
            const TapEvent tap_event{flags_changed_event, xkb::to_flags(masks_, xkb_event.state.base_mods)};
            threads::run_contained("hotkey tap callback", [&] { callback_(tap_event); });
        }
    }

    static TapSource& of(GSource* source) { return *reinterpret_cast<TapSource*>(source); }
    static gboolean prepare(GSource* source, gint* timeout) {
        *timeout = -1;
        return of(source).tap->queued();
    }
    static gboolean check(GSource* source) {
        const TapSource& s = of(source);
        return (s.poll.revents & G_IO_IN) != 0 || s.tap->queued();
    }
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        of(source).tap->dispatch_pending();
        return G_SOURCE_CONTINUE;
    }

    x11::Display display_;
    int xkb_event_;
    xkb::ModifierMasks masks_;
    TapCallback callback_;
    glib::Source source_;
};

} // namespace

tl::expected<std::unique_ptr<KeyTap>, TapFailure> XkbKeyTaps::create(TapCallback callback) {
    int event = 0, error = 0, reason = 0;
    int major = XkbMajorVersion, minor = XkbMinorVersion;
    x11::Display display(
        XkbOpenDisplay(display_ ? display_->c_str() : nullptr, &event, &error, &major, &minor, &reason));
    if (!display) {
        return tl::unexpected(TapFailure::NoTap);
    }
    auto tap = std::make_unique<XkbTap>(std::move(display), event, std::move(callback));
    tap->enable();
    if (!tap->attach()) {
        return tl::unexpected(TapFailure::NoLoopSource);
    }
    return tap;
}

} // namespace platform
