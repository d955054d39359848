#pragma once
// The custom scheme "quillorbant://localhost/" that serves the embedded front end to the web views.

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/embedded_assets.hpp"

namespace shell::scheme {

inline constexpr const char* name = "quillorbant";
inline constexpr std::string_view base_uri = "quillorbant://localhost/";
inline constexpr std::string_view content_security_policy = "default-src 'self'";

// What one request is answered with; pure, so that it can be tested without a web view.
struct Response {
    int status = 200;
    std::string mime;
    std::string body;
};
Response respond(embedded_assets::Table table, std::string_view host, std::string_view path);

// Registers the scheme on `context` (secure and CORS-enabled) to serve `table`, which must outlive it.
void register_scheme(WebKitWebContext* context, embedded_assets::Table table);

} // namespace shell::scheme
