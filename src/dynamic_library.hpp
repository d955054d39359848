#pragma once
// A system library opened when the program first needs it rather than linked in (libcurl, libpulse): what it
// brings stays out of every process that never uses it and out of every start-up.

#include <string>

#include <tl/expected.hpp>

namespace dynamic_library {

// Opens the library of that file name, as the system's loader finds it, with its symbols kept to itself; the
// error names the library and the loader's reason. An opened library stays loaded for the life of the process.
tl::expected<void*, std::string> open(const char* name);

// The loader's address of `symbol` in `library` (opened as `name`), or an error that names both.
tl::expected<void*, std::string> symbol(void* library, const char* name, const char* symbol);

// `symbol`'s address read back as the function it is.
template <typename Function>
tl::expected<void, std::string> find(void* library, const char* name, const char* symbol_name, Function& out) {
    return symbol(library, name, symbol_name).map([&](void* address) {
        out = reinterpret_cast<Function>(address); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    });
}

// Lets go of a library whose set-up failed.
void close(void* library);

} // namespace dynamic_library
