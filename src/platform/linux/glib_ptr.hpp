#pragma once
// Owning pointers for GLib, GObject, GDK, GTK and cairo handles: each releases its handle the one way that
// handle is released, so no call site writes an unref or free of its own. WebKit's handles are in
// shell/webkit_ptr.hpp, beside the only code that links WebKit.

#include <memory>

#include <gtk/gtk.h>

#include "owned.hpp"

namespace glib {

// One reference to a GObject of type T (GtkWindow, WebKitSettings, GdkPixbuf, JSCValue ...).
template <typename T> using Object = Owned<T, g_object_unref>;
using Error = Owned<GError, g_error_free>;
using String = Owned<char, g_free>; // a string GLib allocated
using Bytes = Owned<GBytes, g_bytes_unref>;
using Uri = Owned<GUri, g_uri_unref>;
using TargetList = Owned<GtkTargetList, gtk_target_list_unref>;
using Region = Owned<cairo_region_t, cairo_region_destroy>;
using Event = Owned<GdkEvent, gdk_event_free>;

// Takes over a reference the caller was given (transfer full). A floating reference is sunk first, so that
// the owner holds a real one.
template <typename T> Object<T> adopt(T* object) {
    if (object && g_object_is_floating(object)) {
        g_object_ref_sink(object);
    }
    return Object<T>(object);
}

// Adds a reference of the owner's own to an object held elsewhere (transfer none).
template <typename T> Object<T> share(T* object) {
    return Object<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// A table of targets with its length, as gtk_target_table_new_from_list makes it.
struct TargetTableRelease {
    gint count = 0;
    void operator()(GtkTargetEntry* table) const noexcept { gtk_target_table_free(table, count); }
};
using TargetTable = std::unique_ptr<GtkTargetEntry, TargetTableRelease>;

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
