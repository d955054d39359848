#pragma once
// Owning pointers for GLib and GObject handles, for every module that holds one, and typed signal connects; the
// desktop layer adds GTK's and GDK's owners in platform/linux/glib_ptr.hpp.

#include <concepts>
#include <cstddef>
#include <tuple>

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

namespace detail {

// The first and last parameter types of a function pointer; void for anything else.
template <typename Function> struct Signature {
    static constexpr std::size_t arity = 0;
    using FirstParameter = void;
    using LastParameter = void;
};
template <typename R, typename First, typename... Rest> struct Signature<R (*)(First, Rest...)> {
    static constexpr std::size_t arity = 1 + sizeof...(Rest);
    using FirstParameter = First;
    using LastParameter = std::tuple_element_t<sizeof...(Rest), std::tuple<First, Rest...>>;
};

} // namespace detail

// A C callback whose last parameter takes the `Data*` it is registered with (void: an unused gpointer).
template <typename Handler, typename Data>
concept CallbackWith = std::same_as<typename detail::Signature<Handler>::LastParameter, Data*>;

// A handler of a signal of `Instance`: the emitting instance first, as its own type, the connect's data last.
template <typename Handler, typename Instance, typename Data>
concept SignalHandler = CallbackWith<Handler, Data> && detail::Signature<Handler>::arity >= 2 &&
                        std::same_as<typename detail::Signature<Handler>::FirstParameter, Instance*>;

// The one cast of a typed function to GLib's untyped callback. GLib calls it back with the data it was given,
// whose type it cannot check: the concept does, when the program is built.
template <typename Data, CallbackWith<Data> Handler> GCallback callback(Handler handler) {
    return reinterpret_cast<GCallback>(handler); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

// Connects `handler` to `signal` of `instance` with `data`, as `connect(view, "load-changed",
// &Window::on_load_changed, this)`: a handler whose first or last parameter has another type does not build.
// The connection ends with the instance, or with g_signal_handlers_disconnect_by_data(instance, data), which
// every owner of `data` that can go first calls before it goes.
template <typename Instance, typename Data, SignalHandler<Instance, Data> Handler>
gulong connect(Instance* instance, const char* signal, Handler handler, Data* data) {
    return g_signal_connect_data(instance, signal, callback<Data>(handler), data, nullptr, GConnectFlags{});
}

// Connects a handler that needs no data (its last parameter is an unused gpointer).
template <typename Instance, SignalHandler<Instance, void> Handler>
gulong connect(Instance* instance, const char* signal, Handler handler) {
    return connect(instance, signal, handler, static_cast<void*>(nullptr));
}

} // namespace glib
