/*
 * Forwards calls to libcurl through one process-wide table, which load() fills after opening the
 * library and running its global set-up. Until that has succeeded each wrapper takes its fallback
 * rather than call through a null pointer.
 */
#include "curl_library.hpp"

#include <fmt/format.h>

#include "dynamic_library.hpp"

namespace curl_library {
namespace {

// Loaded once; a transfer on any thread reads it.
dynamic_library::Loaded<Functions> library;

} // namespace

tl::expected<Functions, std::string> open(const char* name) {
    return dynamic_library::open_listed<Functions>(name, "curl_");
}

tl::expected<void, std::string> load() {
    return library.load([]() -> tl::expected<Functions, std::string> {
        auto opened = open(soname);
        if (!opened) {
            return opened;
        }
        // Called through the fresh table, since functions() is still null here. On failure the
        // error takes the table's place, so the wrappers keep to their fallbacks.
        if (const CURLcode code = opened->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            return tl::unexpected(fmt::format("{} did not set up: {}", soname, opened->easy_strerror(code)));
        }
        return opened;
    });
}

const Functions* functions() {
    return library.get();
}

CURL* easy_init() {
    const Functions* f = functions();
    return f ? f->easy_init() : nullptr;
}

void easy_cleanup(CURL* handle) {
    if (const Functions* f = functions()) {
        f->easy_cleanup(handle);
    }
}

CURLcode easy_perform(CURL* handle) {
    const Functions* f = functions();
    return f ? f->easy_perform(handle) : CURLE_FAILED_INIT;
}

const char* easy_strerror(CURLcode code) {
    const Functions* f = functions();
    return f ? f->easy_strerror(code) : "libcurl is not loaded";
}

// Null means failure, with the old list left as it was: keep the old pointer until the result is
// checked, or the list can no longer be freed.
curl_slist* slist_append(curl_slist* list, const char* text) {
    const Functions* f = functions();
    return f ? f->slist_append(list, text) : nullptr;
}

void slist_free_all(curl_slist* list) {
    if (const Functions* f = functions()) {
        f->slist_free_all(list);
    }
}

} // namespace curl_library
