#pragma once
// libcurl, opened when the first model download needs it rather than linked into the program: with the TLS,
// LDAP, SSH and RTMP libraries it brings, it is megabytes of every process and a share of every start-up, while
// most runs download nothing. Each member of the table is libcurl's function of the same name after "curl_"; the
// functions below reach libcurl through the table that load() fills.

#include <string>

#include <curl/curl.h>
#include <tl/expected.hpp>

namespace curl_library {

// Every function the download calls, by its name after "curl_".
#define QUILLORBANT_CURL_FUNCTIONS(X)                                                                                  \
    X(global_init)                                                                                                     \
    X(easy_init)                                                                                                       \
    X(easy_cleanup)                                                                                                    \
    X(easy_perform)                                                                                                    \
    X(easy_strerror)                                                                                                   \
    X(easy_setopt)                                                                                                     \
    X(easy_getinfo)                                                                                                    \
    X(slist_append)                                                                                                    \
    X(slist_free_all)

struct Functions {
// A member's name cannot be bracketed.
#define QUILLORBANT_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr; // NOLINT(bugprone-macro-parentheses)
    QUILLORBANT_CURL_FUNCTIONS(QUILLORBANT_CURL_MEMBER)
#undef QUILLORBANT_CURL_MEMBER
};

// Hands `visit` each member's name and the member, for the lookup.
template <typename Visit> void each_function(Functions& table, Visit visit) {
#define QUILLORBANT_CURL_VISIT(name) visit(#name, table.name);
    QUILLORBANT_CURL_FUNCTIONS(QUILLORBANT_CURL_VISIT)
#undef QUILLORBANT_CURL_VISIT
}

// The library's file name, as the system's loader finds it.
inline constexpr const char* soname = "libcurl.so.4";

// Opens the library of that name and looks up every function; the error names the library and the loader's
// reason, or the first function it lacks. The library stays loaded for the life of the process.
tl::expected<Functions, std::string> open(const char* name);

// Opens libcurl and runs its global set-up, once per process; every later call returns the first outcome.
tl::expected<void, std::string> load();

// The table once load() has succeeded, otherwise null.
const Functions* functions();

// Until load() has succeeded these do nothing and return null, CURLE_FAILED_INIT or a text that says so.
CURL* easy_init();
void easy_cleanup(CURL* handle);
CURLcode easy_perform(CURL* handle);
const char* easy_strerror(CURLcode code);
curl_slist* slist_append(curl_slist* list, const char* text);
void slist_free_all(curl_slist* list);

template <typename Value> CURLcode easy_setopt(CURL* handle, CURLoption option, Value value) {
    const Functions* f = functions();
    return f ? f->easy_setopt(handle, option, value) : CURLE_FAILED_INIT;
}

template <typename Value> CURLcode easy_getinfo(CURL* handle, CURLINFO info, Value* value) {
    const Functions* f = functions();
    return f ? f->easy_getinfo(handle, info, value) : CURLE_FAILED_INIT;
}

} // namespace curl_library
