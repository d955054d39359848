#pragma once
// The one entry point every call from a page passes before anything runs: the origin, the window's grants
// and, for file-system operations, the path scope. A refusal changes nothing.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "config/app_context.hpp"

namespace shell::access {

// The pages of our own embedded front end, and nothing else, live under this origin.
inline constexpr std::string_view own_origin = "quillorbant://localhost";

struct Call {
    std::string_view window; // label of the window whose page calls, known from its message handler
    std::string_view key;    // a command name, or "<plugin>:<operation>"
    std::string_view page_uri;
    std::vector<std::filesystem::path> paths = {}; // the paths a file-system operation names
};

// The path to operate on: `requested` with every link resolved, when it lies inside `root` (compared by
// whole components after both are made canonical); otherwise the refusal.
tl::expected<std::filesystem::path, std::string> within_scope(const std::filesystem::path& root,
                                                              const std::filesystem::path& requested);

// Nothing when the call may proceed; otherwise the refusal that the page receives. `app_data_dir` is the
// root of the file-system scope (none: every scoped operation is refused).
tl::expected<void, std::string> check(const app_context::AccessTable& table, const Call& call,
                                      const tl::expected<std::filesystem::path, std::string>& app_data_dir);

// Event names: area:event, letters, digits, '_', '-', '/' and ':'.
bool valid_event_name(std::string_view name);

} // namespace shell::access
