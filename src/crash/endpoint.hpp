#pragma once
// Where crash reports go: the project endpoint of an error-reporting service, written the way those services
// hand it out, "<scheme>://<public key>@<host>[:<port>]/[<path>/]<project id>". The key is a credential of the
// project: it travels in the request's auth header and is never logged or shown.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace crash {

struct Endpoint {
    std::string envelope_url; // <scheme>://<host>[:<port>]/[<path>/]api/<project id>/envelope/
    std::string public_key;
};

// No endpoint (empty text) means reporting is off. A text that does not parse is an error whose message
// never repeats the text (it holds the key).
tl::expected<std::optional<Endpoint>, std::string> parse_endpoint(std::string_view text);

} // namespace crash
