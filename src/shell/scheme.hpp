#pragma once
// The custom scheme "quillorbant://localhost/" that serves the embedded front end, and the scripts plug-ins
// serve beside it, to the web views.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/embedded_assets.hpp"

namespace shell::scheme {

inline constexpr const char* name = "quillorbant";
inline constexpr std::string_view base_uri = "quillorbant://localhost/";
inline constexpr std::string_view content_security_policy = "default-src 'self'";

// An answer to one request.
struct Response {
    int status = 200;
    std::string mime;
    std::string body;
};
// Plug-ins' scripts by path ("/crash-reporter.js").
using Scripts = std::map<std::string, std::string, std::less<>>;

// What one request is answered with; pure, so that it can be tested without a web view.
Response respond(embedded_assets::Table table, const Scripts& scripts, std::string_view host, std::string_view path);

// Registers the scheme on `context` (secure and CORS-enabled) to serve `table`, which must outlive it, and a
// copy of `scripts`.
void register_scheme(WebKitWebContext* context, embedded_assets::Table table, Scripts scripts);

} // namespace shell::scheme
