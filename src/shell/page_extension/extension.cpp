// The program's extension of the web process: the other end of each page's channel (shell/page_channel.hpp).
// It gives the top frame of every page a postMessage that resolves with the program's answer, and hands the
// program's events to the page's bridge. Everything here runs on the web process's main thread; it holds no
// page: a call whose page has gone by the time it is made or answered is rejected.

#include <memory>

#include <webkit2/webkit-web-extension.h>

#include "glib_owned.hpp"
#include "shell/page_channel.hpp"

namespace {

namespace channel = shell::page_channel;

WebKitWebExtension* the_extension = nullptr;
// Where a page keeps the script context of its top document.
constexpr const char* page_context_key = "quillorbant-page-context";

// The promise of one call, until the program answers.
struct Call {
    glib::Object<JSCValue> resolve;
    glib::Object<JSCValue> reject;
};

void settle(JSCValue* function, const char* text) {
    const glib::Object<JSCValue> result(jsc_value_function_call(function, G_TYPE_STRING, text, G_TYPE_NONE));
    jsc_context_clear_exception(jsc_value_get_context(function));
}

void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* failure = nullptr;
    const glib::Object<WebKitUserMessage> reply(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &failure));
    const glib::Error error(failure);
    GVariant* text = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
    if (text && g_variant_is_of_type(text, G_VARIANT_TYPE_STRING)) {
        settle(call->resolve.get(), g_variant_get_string(text, nullptr));
    } else {
        settle(call->reject.get(), error ? error->message : "the application's answer could not be read");
    }
}

// The channel's native half: sends `text` to the page's view and settles the promise with the answer.
// `page_id` is the page's id, which the function owns.
void send(const char* text, JSCValue* resolve, JSCValue* reject, guint64* page_id) {
    auto call = std::make_unique<Call>(Call{glib::share(resolve), glib::share(reject)});
    WebKitWebPage* page = webkit_web_extension_get_page(the_extension, *page_id);
    if (!page) {
        settle(reject, "the page has gone");
        return;
    }
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(channel::call, g_variant_new_string(text)),
                                         nullptr, on_reply, call.release());
}

// A frozen global, so that the page's own scripts cannot replace it.
constexpr const char* install_source = R"JS((name, send) => Object.defineProperty(window, name, {
  value: Object.freeze({
    postMessage: (text) => new Promise((resolve, reject) => send(String(text), resolve, reject)),
  }),
}))JS";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) {
        return; // the bridge is the top frame's alone
    }
    const glib::Object<JSCContext> js(webkit_frame_get_js_context_for_script_world(frame, world));
    const glib::Object<JSCValue> native(jsc_value_new_function(
        js.get(), nullptr, glib::callback<guint64>(send), new guint64(webkit_web_page_get_id(page)),
        [](gpointer id) { delete static_cast<guint64*>(id); }, G_TYPE_NONE, 3, G_TYPE_STRING, JSC_TYPE_VALUE,
        JSC_TYPE_VALUE));
    const glib::Object<JSCValue> install(jsc_context_evaluate(js.get(), install_source, -1));
    const glib::Object<JSCValue> done(jsc_value_function_call(install.get(), G_TYPE_STRING, channel::channel_global,
                                                              JSC_TYPE_VALUE, native.get(), G_TYPE_NONE));
    if (const glib::Object<JSCException> failure(jsc_context_get_exception(js.get())); failure) {
        g_warning("the page channel could not be installed: %s", jsc_exception_get_message(failure.get()));
        jsc_context_clear_exception(js.get());
    }
    // The events of the page go to its top document's bridge, until the next document replaces it.
    g_object_set_data_full(G_OBJECT(page), page_context_key, g_object_ref(js.get()), g_object_unref);
}

// An event or a window notification for the page's bridge; one the page has no bridge for yet is dropped.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    const bool event = g_strcmp0(name, channel::event) == 0;
    if (!event && g_strcmp0(name, channel::window) != 0) {
        return FALSE;
    }
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
        return TRUE;
    }
    const char* what = nullptr;
    const char* payload = nullptr;
    g_variant_get(parameters, "(&s&s)", &what, &payload);
    auto* js = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), page_context_key));
    if (!js) {
        return TRUE;
    }
    const glib::Object<JSCValue> deliver(jsc_context_get_value(js, channel::deliver_global));
    if (jsc_value_is_object(deliver.get())) {
        const glib::Object<JSCValue> result(jsc_value_object_invoke_method(
            deliver.get(), event ? "event" : "window", G_TYPE_STRING, what, G_TYPE_STRING, payload, G_TYPE_NONE));
        jsc_context_clear_exception(js);
    }
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    glib::connect(page, "user-message-received", on_page_message);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    the_extension = extension;
    glib::connect(extension, "page-created", on_page_created);
    glib::connect(webkit_script_world_get_default(), "window-object-cleared", on_window_object_cleared);
}
