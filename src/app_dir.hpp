#pragma once
// Where the application keeps its files on a Linux desktop: $XDG_DATA_HOME/<identifier>, by default
// ~/.local/share/<identifier>.

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace app_dir {

inline constexpr std::string_view identifier = "com.dorvane.quillorbant";

// The data directory, or "unknown path" when no home directory can be determined. Creates nothing.
tl::expected<std::filesystem::path, std::string> resolve(std::string_view app_identifier = identifier);

} // namespace app_dir
