/*
 * Wraps the dlopen calls so that a failure comes back as a text naming the library instead of a
 * null pointer.
 */
#include "dynamic_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

namespace dynamic_library {

tl::expected<void*, std::string> open(const char* name) {
    void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // Read once and kept: dlerror clears its message as it returns it, and null means none.
        const char* reason = ::dlerror();
        return tl::unexpected(fmt::format("cannot load {}: {}", name, reason ? reason : "unknown reason"));
    }
    return library;
}

tl::expected<void*, std::string> symbol(void* library, const char* name, const char* symbol) {
    void* address = ::dlsym(library, symbol);
    if (!address) {
        return tl::unexpected(fmt::format("{} has no {}", name, symbol));
    }
    return address;
}

void close(void* library) {
    ::dlclose(library);
}

} // namespace dynamic_library
