/*
 * Derives the module's directory from the program's path and looks on disk for the module file.
 */
#include "shell/page_extension.hpp"

#include <fmt/format.h>

namespace shell {

tl::expected<std::filesystem::path, std::string> page_extension_dir(const std::filesystem::path& program) {
    auto dir = (program.parent_path() / page_extension_from_bin).lexically_normal();
    std::error_code error;
    // Given an error code, a failed lookup counts as missing instead of throwing.
    if (!std::filesystem::is_regular_file(dir / page_extension_file, error)) {
        return tl::unexpected(
            fmt::format("the page extension {} is missing from {}", page_extension_file, dir.string()));
    }
    return dir;
}

} // namespace shell
