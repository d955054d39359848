// Any host and path (split at the first newline) through the scheme handler's resolution in the embedded table.
#include <string_view>

#include "fuzz_target.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/scheme.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\n');
    const std::string_view host =
        split == std::string_view::npos ? std::string_view("localhost") : input.substr(0, split);
    const std::string_view path = split == std::string_view::npos ? input : input.substr(split + 1);
    (void)shell::scheme::respond(embedded_assets::table(), {{"/plug-in.js", "void 0;"}}, host, path);
    return 0;
}
