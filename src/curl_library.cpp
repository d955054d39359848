#include "curl_library.hpp"

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "dynamic_library.hpp"

namespace curl_library {
namespace {

// The loaded table, published once by the load; a transfer on any thread reads it.
std::atomic<const Functions*> loaded{nullptr};

} // namespace

tl::expected<Functions, std::string> open(const char* name) {
    auto opened = dynamic_library::open(name);
    if (!opened) {
        return tl::unexpected(opened.error());
    }
    void* library = *opened;
    using dynamic_library::find;
    Functions f{};
    auto found = find(library, name, "curl_global_init", f.global_init)
                     .and_then([&] { return find(library, name, "curl_easy_init", f.easy_init); })
                     .and_then([&] { return find(library, name, "curl_easy_cleanup", f.easy_cleanup); })
                     .and_then([&] { return find(library, name, "curl_easy_perform", f.easy_perform); })
                     .and_then([&] { return find(library, name, "curl_easy_strerror", f.easy_strerror); })
                     .and_then([&] { return find(library, name, "curl_easy_setopt", f.easy_setopt); })
                     .and_then([&] { return find(library, name, "curl_easy_getinfo", f.easy_getinfo); })
                     .and_then([&] { return find(library, name, "curl_slist_append", f.slist_append); })
                     .and_then([&] { return find(library, name, "curl_slist_free_all", f.slist_free_all); });
    if (!found) {
        dynamic_library::close(library);
        return tl::unexpected(found.error());
    }
    return f;
}

tl::expected<void, std::string> load() {
    static std::once_flag once;
    static tl::expected<void, std::string> outcome;
    std::call_once(once, [] {
        auto opened = open(soname);
        if (!opened) {
            outcome = tl::unexpected(opened.error());
            return;
        }
        if (const CURLcode code = opened->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            outcome = tl::unexpected(fmt::format("{} did not set up: {}", soname, opened->easy_strerror(code)));
            return;
        }
        static const Functions table = *opened;
        loaded.store(&table, std::memory_order_release);
    });
    return outcome;
}

const Functions* functions() {
    return loaded.load(std::memory_order_acquire);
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
