#pragma once
// Where the program finds the pages' extension (page_extension/extension.cpp): the build and the install both put
// it at the same place relative to the program, in a directory of its own that WebKit loads every module of.

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace shell {

// Relative to the program's directory, and the module's file name (set by the build).
inline constexpr const char* page_extension_from_bin = QUILLORBANT_PAGE_EXTENSION_FROM_BIN;
inline constexpr const char* page_extension_file = QUILLORBANT_PAGE_EXTENSION_FILE;

// The extension's directory for the program at `program`; an error that names what is missing when the module
// is not there, since without it no page can reach the program.
tl::expected<std::filesystem::path, std::string> page_extension_dir(const std::filesystem::path& program);

} // namespace shell
