#include "platform/linux/pulse_library.hpp"

#include <atomic>
#include <mutex>

#include "dynamic_library.hpp"

namespace pulse_library {
namespace {

// Published once by the load; the audio thread and any requester read it.
std::atomic<const Functions*> table{nullptr};

} // namespace

tl::expected<Functions, std::string> open(const char* name) {
    auto opened = dynamic_library::open(name);
    if (!opened) {
        return tl::unexpected(opened.error());
    }
    void* library = *opened;
    Functions f;
    tl::expected<void, std::string> found;
#define QUILLORBANT_PULSE_FIND(function)                                                                               \
    found = found.and_then([&] { return dynamic_library::find(library, name, "pa_" #function, f.function); });
    QUILLORBANT_PULSE_FUNCTIONS(QUILLORBANT_PULSE_FIND)
#undef QUILLORBANT_PULSE_FIND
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
        static const Functions functions = *opened;
        table.store(&functions, std::memory_order_release);
    });
    return outcome;
}

const Functions& loaded() {
    return *table.load(std::memory_order_acquire);
}

} // namespace pulse_library
