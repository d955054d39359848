#pragma once
// Owning pointers for GLib and GObject handles, for every module that holds one; the desktop layer adds GTK's
// and GDK's in platform/linux/glib_ptr.hpp.

#include <glib-object.h>

#include "owned.hpp"

namespace glib {

// One reference to a GObject of type T (GtkWindow, WebKitSettings, SoupSession, JSCValue ...).
template <typename T> using Object = Owned<T, g_object_unref>;
using Error = Owned<GError, g_error_free>;
using String = Owned<char, g_free>; // a string GLib allocated
using Bytes = Owned<GBytes, g_bytes_unref>;
using Uri = Owned<GUri, g_uri_unref>;
using Strings = Owned<gchar*, g_strfreev>; // a null-terminated array of strings GLib allocated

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

} // namespace glib
