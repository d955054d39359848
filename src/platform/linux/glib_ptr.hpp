#pragma once
// Owning pointers for GDK, GTK and cairo handles, beside GLib's and GObject's (glib_owned.hpp): each releases
// its handle the one way that handle is released, so no call site writes an unref or free of its own. WebKit's
// handles are in shell/webkit_ptr.hpp, beside the only code that links WebKit.

#include <memory>

#include <gtk/gtk.h>

#include "glib_owned.hpp"

namespace glib {

using Region = Owned<cairo_region_t, cairo_region_destroy>;
using Event = Owned<GdkEvent, gdk_event_free>;

// A top-level widget: destroyed (which takes it out of GTK's list of top-levels and destroys its children),
// then our reference dropped.
struct ToplevelRelease {
    void operator()(GtkWidget* widget) const noexcept {
        gtk_widget_destroy(widget);
        g_object_unref(widget);
    }
};
using Toplevel = std::unique_ptr<GtkWidget, ToplevelRelease>;

// A source attached to a main context: taken out of it (its callback never runs again), then our reference dropped.
struct SourceRelease {
    void operator()(GSource* source) const noexcept {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
using Source = std::unique_ptr<GSource, SourceRelease>;

} // namespace glib
