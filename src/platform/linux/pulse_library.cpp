#include "platform/linux/pulse_library.hpp"

#include "dynamic_library.hpp"

namespace pulse_library {
namespace {

// Loaded once; the audio thread and any requester read it.
dynamic_library::Loaded<Functions> library;

} // namespace

tl::expected<Functions, std::string> open(const char* name) {
    return dynamic_library::open_table<Functions>(name, [name](void* library, Functions& f) {
        tl::expected<void, std::string> found;
#define QUILLORBANT_PULSE_FIND(function)                                                                               \
    found = found.and_then([&] { return dynamic_library::find(library, name, "pa_" #function, f.function); });
        QUILLORBANT_PULSE_FUNCTIONS(QUILLORBANT_PULSE_FIND)
#undef QUILLORBANT_PULSE_FIND
        return found;
    });
}

tl::expected<void, std::string> load() {
    return library.load([] { return open(soname); });
}

const Functions* functions() {
    return library.get();
}

} // namespace pulse_library
