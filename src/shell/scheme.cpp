/*
 * Answers the web views' requests from memory. Registration hands WebKit a heap-held table and
 * script map, which come back to the request handler as its user data. The handler splits the URI,
 * lets a pure function choose status, type and body, and wraps the result in a stream with its
 * headers. Refusals take the same route, so a 404 carries the content policy too.
 */
#include "shell/scheme.hpp"

#include <utility>

#include "log.hpp"
#include "shell/main_thread.hpp"
#include "shell/webkit_ptr.hpp"

namespace shell::scheme {

Response respond(embedded_assets::Table table, const Scripts& scripts, std::string_view host, std::string_view path) {
    if (host != "localhost") {
        return {404, "text/plain", "not found"};
    }
    // Scripts are looked up first, so one registered under an embedded file's path hides that
    // file.
    if (const auto script = scripts.find(path); script != scripts.end()) {
        return {200, "text/javascript", script->second};
    }
    // Both "" and "/" become "/index.html"; other paths are looked up as they came.
    const std::string_view wanted = path.empty() || path == "/" ? std::string_view("/index.html") : path;
    const auto* asset = embedded_assets::find(table, wanted);
    if (!asset) {
        return {404, "text/plain", "not found"};
    }
    auto body = embedded_assets::decompress(*asset);
    if (!body) {
        logging::line("shell", "embedded file {} does not decompress", wanted);
        return {500, "text/plain", "corrupt embedded file"};
    }
    return {200, std::string(asset->mime), std::move(*body)};
}

namespace {

// Lives on the heap for as long as the scheme is registered; the handler only reads it.
struct Served {
    embedded_assets::Table table;
    Scripts scripts;
};

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    assert_main_thread();
    const auto* served = static_cast<const Served*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string host;
    // A URI that does not parse, or has no host, leaves `host` empty and so ends in a 404.
    if (const glib::Uri parsed{g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr)}) {
        const char* named = g_uri_get_host(parsed.get());
        host = named ? named : "";
    }
    Response response = respond(served->table, served->scripts, host, path ? path : "");

    // The stream owns a copy of the body until WebKit has read it.
    const gsize length = response.body.size();
    const glib::Bytes bytes(g_bytes_new(response.body.data(), length));
    const glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));

    const glib::Object<WebKitURISchemeResponse> reply(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
    webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(reply.get(), response.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The header call needs a terminated string, which a string_view does not promise; the
    // temporary lasts until the call returns.
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(content_security_policy).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Content-Type", response.mime.c_str());
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

} // namespace

void register_scheme(WebKitWebContext* context, embedded_assets::Table table, Scripts scripts) {
    assert_main_thread();
    // WebKit keeps the pointer and runs the deleter when it drops the handler, so nothing here
    // frees it.
    webkit_web_context_register_uri_scheme(context, name, on_request, new Served{table, std::move(scripts)},
                                           [](gpointer p) { delete static_cast<Served*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, name);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name);
}

} // namespace shell::scheme
