#include "shell/access.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/std.h>

namespace shell::access {
namespace fs = std::filesystem;

namespace {

bool from_own_pages(std::string_view uri) {
    // The origin and then the path: "quillorbant://localhost/..." and never "quillorbant://localhost.evil/".
    return uri.size() > own_origin.size() && uri.substr(0, own_origin.size()) == own_origin &&
           uri[own_origin.size()] == '/';
}

} // namespace

tl::expected<fs::path, std::string> within_scope(const fs::path& root, const fs::path& requested) {
    const auto refused = [&] { return tl::unexpected(fmt::format("path not allowed: {:?}", requested.string())); };
    if (!requested.is_absolute()) {
        return refused();
    }
    std::error_code ec;
    // weakly_canonical resolves every link along the part that exists and folds "." and ".." in the rest.
    const fs::path base = fs::weakly_canonical(root, ec);
    if (ec) {
        return refused();
    }
    const fs::path target = fs::weakly_canonical(requested, ec);
    if (ec) {
        return refused();
    }
    // Component by component, so that "/data/app-other" never counts as inside "/data/app".
    auto b = base.begin();
    auto t = target.begin();
    for (; b != base.end(); ++b, ++t) {
        if (b->empty() && std::next(b) == base.end()) {
            break; // a trailing separator
        }
        if (t == target.end() || *b != *t) {
            return refused();
        }
    }
    // weakly_canonical has followed every link that resolves, so a link left in the target leads to something
    // that does not exist yet: creating or copying onto it would make that file wherever the link points.
    for (fs::path p = target; p != base && p.has_relative_path(); p = p.parent_path()) {
        if (fs::is_symlink(fs::symlink_status(p, ec))) {
            return refused();
        }
    }
    return target;
}

tl::expected<void, std::string> check(const app_context::AccessTable& table, const Call& call,
                                      const tl::expected<fs::path, std::string>& app_data_dir) {
    if (!from_own_pages(call.page_uri)) {
        return tl::unexpected(fmt::format("{} not allowed: the page is not part of the application", call.key));
    }
    const auto entry = table.allowed.find(call.key);
    if (entry == table.allowed.end()) {
        return tl::unexpected(fmt::format("{} not allowed: no window may call it", call.key));
    }
    const auto& windows = entry->second;
    if (std::find(windows.begin(), windows.end(), call.window) == windows.end()) {
        return tl::unexpected(fmt::format("{} not allowed on window {}", call.key, call.window));
    }
    const auto& scoped = table.app_data_scoped;
    if (std::find(scoped.begin(), scoped.end(), call.key) != scoped.end()) {
        if (!app_data_dir) {
            return tl::unexpected(fmt::format("{} not allowed: app data dir: {}", call.key, app_data_dir.error()));
        }
        for (const auto& path : call.paths) {
            if (auto inside = within_scope(*app_data_dir, path); !inside) {
                return tl::unexpected(fmt::format("{} not allowed: {}", call.key, inside.error()));
            }
        }
    }
    return {};
}

bool valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > 256 || name.front() == ':' || name.back() == ':' ||
        name.find(':') == std::string_view::npos) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '/' || c == ':';
    });
}

} // namespace shell::access
