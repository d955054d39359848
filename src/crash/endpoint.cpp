/*
 * Splits the endpoint text into views of its scheme, key, authority and path, checks each piece
 * against a small set of allowed ASCII characters, and only then joins them into the envelope URL.
 * The key goes to its own field and stays out of that URL. Each rejection returns through the same
 * lambda, so the caller gets one fixed message whichever check failed.
 */
#include "crash/endpoint.hpp"

#include <algorithm>

namespace crash {
namespace {

// Refuses empty text as well, so an empty key, host, port or project fails without a check of its
// own.
bool all_of(std::string_view text, bool (*allowed)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), allowed);
}

bool key_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool host_char(char c) {
    return key_char(c) || c == '.' || c == '-';
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}
bool path_char(char c) {
    return host_char(c) || c == '_' || c == '/';
}

} // namespace

tl::expected<std::optional<Endpoint>, std::string> parse_endpoint(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const auto fail = [] {
        return tl::unexpected(
            std::string("the crash-report endpoint does not parse as <scheme>://<key>@<host>[:<port>]/<project id>"));
    };
    std::string_view scheme;
    for (std::string_view s : {"https://", "http://"}) {
        if (text.starts_with(s)) {
            scheme = s;
        }
    }
    if (scheme.empty()) {
        return fail();
    }
    std::string_view rest = text.substr(scheme.size());
    const auto at = rest.find('@');
    const auto slash = rest.find('/');
    // The first slash must follow the first @, so a key holding a slash is refused here; a second
    // @ before the slash lands in the authority and fails its character check.
    if (at == std::string_view::npos || slash == std::string_view::npos || slash < at) {
        return fail();
    }
    const std::string_view key = rest.substr(0, at);
    std::string_view authority = rest.substr(at + 1, slash - at - 1);
    const std::string_view path = rest.substr(slash + 1);
    if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (!all_of(port, digit) || port.size() > 5) {
            return fail();
        }
        if (!all_of(authority.substr(0, colon), host_char)) {
            return fail();
        }
    } else if (!all_of(authority, host_char)) {
        return fail();
    }
    // A path "a/b/42" gives project "42" and prefix "a/b/", and the URL ends in
    // "a/b/api/42/envelope/"; the prefix keeps its slash, so the join adds none after it.
    const auto last = path.rfind('/');
    const std::string_view project = last == std::string_view::npos ? path : path.substr(last + 1);
    const std::string_view prefix = last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
    if (!all_of(key, key_char) || !all_of(project, digit) || (!prefix.empty() && !all_of(prefix, path_char)) ||
        prefix.find("//") != std::string_view::npos || prefix.starts_with('/')) {
        return fail();
    }
    Endpoint endpoint;
    endpoint.envelope_url = std::string(scheme) + std::string(authority) + "/" + std::string(prefix) + "api/" +
                            std::string(project) + "/envelope/";
    endpoint.public_key = std::string(key);
    return endpoint;
}

} // namespace crash
