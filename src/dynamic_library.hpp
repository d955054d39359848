#pragma once
// Libraries the program opens when it first needs them rather than links: each is megabytes of every process and a
// share of every start-up, while many runs never use it. A library so opened stays loaded for the life of the
// process.

#include <string>

#include <tl/expected.hpp>

namespace dynamic_library {

// Opens the library of that name, as the system's loader finds it, local to its caller: nothing else in the
// process resolves symbols against it. The error names the library and the loader's reason.
tl::expected<void*, std::string> open(const char* name);

// The address of `symbol` in `library` (opened as `name`), or an error that names both.
tl::expected<void*, std::string> symbol(void* library, const char* name, const char* symbol);

// `symbol` read back as the function it is: the loader hands out addresses as data pointers.
template <typename Function>
tl::expected<void, std::string> find(void* library, const char* name, const char* name_of_symbol, Function& out) {
    return symbol(library, name, name_of_symbol).map([&](void* address) {
        out = reinterpret_cast<Function>(address); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    });
}

// Closes a library whose functions were not all found.
void close(void* library);

} // namespace dynamic_library
