#include "platform/linux/pulse_library.hpp"

#include "dynamic_library.hpp"

namespace pulse_library {
namespace {

// Loaded once; the audio thread and any requester read it.
dynamic_library::Loaded<Functions> library;

} // namespace

tl::expected<Functions, std::string> open(const char* name) {
    return dynamic_library::open_listed<Functions>(name, "pa_");
}

tl::expected<void, std::string> load() {
    return library.load([] { return open(soname); });
}

const Functions* functions() {
    return library.get();
}

} // namespace pulse_library
