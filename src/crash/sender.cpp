/*
 * Posts requests over a libsoup session and hands back the status with two throttling headers, or
 * an error text. The first send builds the session from the environment's proxies, the timeout and
 * an optional certificate file; later sends reuse it, or the error that stopped it. Session and
 * error are kept without a lock, so sends must stay on one thread. The cancellable exists from
 * construction and is never reset, so cancel() may come before, during or between sends and ends
 * them for good.
 */
#include "crash/sender.hpp"

#include <cstdlib>

#include <libsoup/soup.h>

#include "glib_owned.hpp"

namespace crash {
namespace {

using glib::Error;
using glib::Object;

// The lower-case name wins, and an empty value counts as unset: with https_proxy empty and
// HTTPS_PROXY filled, the upper-case one is used. A null `upper` leaves no second name to try.
const char* environment(const char* upper, const char* lower) {
    const char* value = std::getenv(lower);
    if ((value == nullptr || *value == '\0') && upper != nullptr) {
        value = std::getenv(upper);
    }
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The proxies the environment names, read as the model download's HTTP library reads them: "http_proxy" (lower
// case only), "https_proxy", "all_proxy" and "no_proxy". Null, and so no proxy, when it names none.
Object<GProxyResolver> environment_proxies() {
    const char* all = environment("ALL_PROXY", "all_proxy");
    const char* http = environment(nullptr, "http_proxy");
    const char* https = environment("HTTPS_PROXY", "https_proxy");
    if (!all && !http && !https) {
        return nullptr;
    }
    const char* no_proxy = environment("NO_PROXY", "no_proxy");
    const glib::Strings ignored(no_proxy ? g_strsplit(no_proxy, ",", -1) : nullptr);
    // Strips blanks in place, so that "a, b" gives the host "b" and not " b", which would match
    // nothing.
    for (gchar** host = ignored.get(); host && *host; ++host) {
        g_strstrip(*host);
    }
    // `all` is the default for every scheme, and null when only a scheme's own proxy is named; the
    // calls below override it for http and https.
    Object<GProxyResolver> resolver(g_simple_proxy_resolver_new(all, ignored.get()));
    auto* simple = G_SIMPLE_PROXY_RESOLVER(resolver.get());
    if (http) {
        g_simple_proxy_resolver_set_uri_proxy(simple, "http", http);
    }
    if (https) {
        g_simple_proxy_resolver_set_uri_proxy(simple, "https", https);
    }
    return resolver;
}

} // namespace

struct Sender::Impl {
    Transport transport;
    Object<GCancellable> cancellable{g_cancellable_new()};
    Object<SoupSession> session; // made by the first send, on the thread that sends
    std::string session_error;   // why it could not be made

    SoupSession* session_for_send() {
        if (session || !session_error.empty()) {
            return session.get();
        }
        Object<GProxyResolver> proxies = environment_proxies();
        // Rounds up to whole seconds, libsoup's unit: 1500 ms gives 2, and 1 ms gives 1 rather
        // than 0, which would turn the timeout off.
        const auto timeout_s = static_cast<guint>((transport.timeout.count() + 999) / 1000);
        // Given at construction, the resolver keeps GIO from loading the desktop's proxy modules.
        Object<SoupSession> made(static_cast<SoupSession*>(
            g_object_new(SOUP_TYPE_SESSION, "proxy-resolver", proxies.get(), "timeout", timeout_s, nullptr)));
        if (transport.ca_file) {
            GError* raw = nullptr;
            Object<GTlsDatabase> trusted(g_tls_file_database_new(transport.ca_file->c_str(), &raw));
            if (!trusted) {
                const Error error(raw);
                // The half-made session is dropped here and the text kept, so each later send
                // fails with the same error without reading the certificate file again.
                session_error = error->message;
                return nullptr;
            }
            soup_session_set_tls_database(made.get(), trusted.get());
        }
        session = std::move(made);
        return session.get();
    }
};

Sender::Sender(Transport transport) : impl_(std::make_unique<Impl>()) {
    impl_->transport = std::move(transport);
}

Sender::~Sender() = default;

void Sender::cancel() {
    g_cancellable_cancel(impl_->cancellable.get());
}

Answer Sender::send(const Post& post) {
    Answer answer;
    SoupSession* session = impl_->session_for_send();
    if (!session) {
        answer.error = impl_->session_error;
        return answer;
    }
    Object<SoupMessage> message(soup_message_new("POST", post.url.c_str()));
    if (!message) {
        answer.error = "not an HTTP address: " + post.url;
        return answer;
    }
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
    for (const auto& [name, value] : post.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // A copy: the message may hold its body past this call.
    const glib::Bytes body(g_bytes_new(post.body.data(), post.body.size()));
    soup_message_set_request_body_from_bytes(message.get(), post.content_type.c_str(), body.get());

    GError* raw = nullptr;
    // Returns once the answer's headers are in. A 429 or 500 still gives a stream, so the branch
    // below is for requests that got no answer, and it leaves the status at 0.
    const Object<GInputStream> stream(soup_session_send(session, message.get(), impl_->cancellable.get(), &raw));
    if (!stream) {
        const Error error(raw);
        answer.error = error ? error->message : "no answer";
        return answer;
    }
    answer.status = soup_message_get_status(message.get());
    SoupMessageHeaders* received = soup_message_get_response_headers(message.get());
    if (const char* value = soup_message_headers_get_one(received, "Retry-After")) {
        answer.retry_after = value;
    }
    if (const char* value = soup_message_headers_get_one(received, "X-Sentry-Rate-Limits")) {
        answer.rate_limits = value;
    }
    // The answer's body says nothing the client reads: closing drops it.
    g_input_stream_close(stream.get(), nullptr, nullptr);
    return answer;
}

} // namespace crash
