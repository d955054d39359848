#include "platform/linux/pulse_library.hpp"

#include <mutex>

#include "dynamic_library.hpp"

namespace pulse_library {

tl::expected<const Functions*, std::string> load() {
    static std::once_flag once;
    static Functions table{};
    static tl::expected<const Functions*, std::string> outcome = nullptr;
    std::call_once(once, [] {
        auto opened = dynamic_library::open(soname);
        if (!opened) {
            outcome = tl::unexpected(opened.error());
            return;
        }
        tl::expected<void, std::string> found;
#define QUILLORBANT_PULSE_FIND(name)                                                                                   \
    found = found.and_then([&] { return dynamic_library::find(*opened, soname, "pa_" #name, table.name); });
        QUILLORBANT_PULSE_FUNCTIONS(QUILLORBANT_PULSE_FIND)
#undef QUILLORBANT_PULSE_FIND
        if (!found) {
            dynamic_library::close(*opened);
            outcome = tl::unexpected(found.error());
            return;
        }
        outcome = &table;
    });
    return outcome;
}

} // namespace pulse_library
