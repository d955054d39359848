/*
 * Turns keyboard events of an X display into calls of a TapCallback, made from the GLib main loop.
 * create() opens the connection, selects the events with enable() and hooks the connection's
 * descriptor into the loop with attach(). When the descriptor is readable or Xlib already holds
 * events, dispatch_pending() drains the queue, translate() picks out modifier changes and presses
 * of other keys, and the callback gets the result. Without XInput 2.2 the tap still works but
 * reports modifier changes only.
 */
#include "platform/linux/xkb_key_tap.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <optional>

#include "log.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/x11_ptr.hpp"
#include "platform/linux/xkb_modifiers.hpp"
#include "threads.hpp"

namespace platform {
namespace {

// Effective and base modifiers both trigger a notification, but translate() passes on the base
// ones only, so a latch or lock changing can repeat the same flags.
constexpr unsigned long modifier_changes = XkbModifierStateMask | XkbModifierBaseMask;

class XkbTap;

// The GLib side of a tap: the connection's descriptor, polled by the main loop.
struct TapSource {
    // Must stay the first member: g_source_new allocates sizeof(TapSource) bytes, and the casts
    // between GSource and TapSource rely on both starting at the same address.
    GSource base;
    GPollFD poll;
    XkbTap* tap;
};

// The XInput extension's opcode when it speaks version 2.2, whose raw events reach the root window even while
// another client grabs the key; none otherwise.
std::optional<int> xinput_22(Display* display) {
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
        return std::nullopt;
    }
    int major = 2, minor = 2;
    // XIQueryVersion replaces major and minor with what the server supports: a server at 2.0
    // leaves minor at 0 and is turned down here.
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
        return std::nullopt;
    }
    return opcode;
}

class XkbTap : public KeyTap {
public:
    XkbTap(x11::Display display, int xkb_event, TapCallback callback)
        : display_(std::move(display)), xkb_event_(xkb_event), xinput_(xinput_22(display_.get())),
          masks_(xkb::modifier_masks(display_.get())), modifier_keys_(xkb::modifier_keys(display_.get())),
          callback_(std::move(callback)) {}
    XkbTap(const XkbTap&) = delete;
    XkbTap& operator=(const XkbTap&) = delete;
    ~XkbTap() override = default; // the source leaves the main loop before the connection closes

    bool attach() {
        // Static because GLib keeps the pointer to this table for as long as the source lives.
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
        // Owned only once attached; on the failure path above, the unref has already dropped the
        // one reference.
        source_.reset(source);
        return true;
    }

    void enable() override {
        Display* display = display_.get();
        XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, modifier_changes, modifier_changes);
        // A new keyboard map may bind other keys to modifiers.
        XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
        if (xinput_) {
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XISetMask(bits, XI_RawKeyPress);
            XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
            XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        }
        // Sends the selections now. The queue check before polling neither writes nor reads, so
        // requests left in Xlib's buffer could wait there while the loop sleeps on a silent
        // descriptor.
        XFlush(display);
    }

    bool sees_other_keys() const { return xinput_.has_value(); }

private:
    std::optional<TapEvent> translate(XEvent& event) {
        if (event.type == xkb_event_) {
            auto& xkb_event = reinterpret_cast<XkbEvent&>(event);
            if (xkb_event.any.xkb_type == XkbMapNotify) {
                // Xlib caches the keyboard map, so the cache is refreshed before the modifier keys
                // and masks are worked out again.
                XkbRefreshKeyboardMapping(&xkb_event.map);
                modifier_keys_ = xkb::modifier_keys(display_.get());
                masks_ = xkb::modifier_masks(display_.get());
            } else if (xkb_event.any.xkb_type == XkbStateNotify) {
                // The keys that are down, as the hardware reading has it (platform::Keyboard::modifier_flags).
                return TapEvent{flags_changed_event, xkb::to_flags(masks_, xkb_event.state.base_mods)};
            }
            return std::nullopt;
        }
        // XGetEventData comes last in this chain: once it succeeds the event's data is allocated,
        // and the code below has to reach XFreeEventData.
        if (event.type != GenericEvent || !xinput_ || event.xcookie.extension != *xinput_ ||
            !XGetEventData(display_.get(), &event.xcookie)) {
            return std::nullopt;
        }
        std::optional<TapEvent> key;
        if (event.xcookie.evtype == XI_RawKeyPress) {
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            // `detail` is the key code. The range check comes first because bitset::test throws
            // for a position of 256 or more.
            if (raw->detail > 0 && raw->detail < static_cast<int>(modifier_keys_.size()) &&
                !modifier_keys_.test(static_cast<std::size_t>(raw->detail))) {
                key = TapEvent{key_down_event, 0};
            }
        }
        XFreeEventData(display_.get(), &event.xcookie);
        return key;
    }

    // QueuedAlready counts events that Xlib has read but not handed out, without touching the
    // connection. Waiting for a reply can pull events into that queue; the descriptor is then no
    // longer readable, and polling alone would leave them lying there.
    bool queued() const { return XEventsQueued(display_.get(), QueuedAlready) > 0; }

    void dispatch_pending() {
        // Asked anew on each round, since translating a map change talks to the server and may
        // bring in further events.
        while (XPending(display_.get()) > 0) {
            XEvent event;
            XNextEvent(display_.get(), &event);
            if (const auto tap_event = translate(event)) {
                threads::run_contained("hotkey tap callback", [&] { callback_(*tap_event); });
            }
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

    // Declared first, because the initialisers of xinput_, masks_ and modifier_keys_ use it.
    x11::Display display_;
    int xkb_event_;
    std::optional<int> xinput_;
    xkb::ModifierMasks masks_;
    xkb::KeySet modifier_keys_;
    TapCallback callback_;
    // Declared last, so it is destroyed first, while the display and callback still exist.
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
    if (!tap->sees_other_keys()) {
        logging::line("hotkey", "the display has no XInput 2.2: a Ctrl+Alt shortcut cannot be told from a dictation");
    }
    // Events that arrive before attach() are not lost: they wait on the connection or in Xlib's
    // queue.
    tap->enable();
    if (!tap->attach()) {
        return tl::unexpected(TapFailure::NoLoopSource);
    }
    return tap;
}

} // namespace platform
