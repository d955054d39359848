#pragma once
// The application context: identity, package information, the two window definitions, the per-window access
// table and the embedded front end. Constant data, built once at start-up and read by the shell.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded_assets.hpp"

namespace app_context {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
};

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
};

// What the desktop shows of the program: its program name and version.
struct PackageInfo {
    SemanticVersion version;
    std::string short_name;
};

struct WindowDefinition {
    std::string label;
    std::string title;
    std::string url; // path of the page inside the embedded front end
    int width = 0;   // logical pixels
    int height = 0;
    std::optional<std::array<int, 2>> position; // logical pixels; none: centred
    bool centered = false;
    bool visible = true;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
};

struct PermissionSet {
    std::string identifier;
    std::vector<std::string> allowed; // command names in their stored order
};

// What one window may call: permission set identifiers and shell operation keys.
struct WindowGrant {
    std::string window;
    std::vector<std::string> permissions;
    bool file_system_in_app_data = false; // the file-system operations, scoped to the application data directory
};

// The resolved table the shell consults: for each command key the labels of the windows that may call it.
// Application commands are keyed by their bare name, shell operations by "<plugin>:<operation>".
struct AccessTable {
    std::map<std::string, std::vector<std::string>, std::less<>> allowed;
    // Keys whose path arguments must lie inside the application data directory.
    std::vector<std::string> app_data_scoped;
};

struct AppContext {
    Identity identity;
    PackageInfo package;
    std::vector<WindowDefinition> windows; // in creation order
    std::vector<PermissionSet> permission_sets;
    std::vector<WindowGrant> grants;
    AccessTable access;
    std::vector<std::uint8_t> default_icon_rgba; // 32 x 32, 8-bit RGBA
    embedded_assets::Table assets;
};

inline constexpr int icon_size = 32;

// Shell operations, by plug-in. Shared by the grants below and the shell that implements them.
namespace ops {
inline constexpr std::string_view event_listen = "event:listen";
inline constexpr std::string_view event_unlisten = "event:unlisten";
inline constexpr std::string_view event_emit = "event:emit";
inline constexpr std::string_view window_scale_factor = "window:scale_factor";
inline constexpr std::string_view window_inner_size = "window:inner_size";
inline constexpr std::string_view window_outer_position = "window:outer_position";
inline constexpr std::string_view window_is_visible = "window:is_visible";
inline constexpr std::string_view window_exists = "window:exists";
inline constexpr std::string_view window_show = "window:show";
inline constexpr std::string_view window_hide = "window:hide";
inline constexpr std::string_view window_set_focus = "window:set_focus";
inline constexpr std::string_view window_set_position = "window:set_position";
inline constexpr std::string_view window_set_size = "window:set_size";
inline constexpr std::string_view window_close = "window:close";
inline constexpr std::string_view window_set_always_on_top = "window:set_always_on_top";
inline constexpr std::string_view window_start_dragging = "window:start_dragging";
inline constexpr std::string_view crash_envelope = "crash:envelope";
inline constexpr std::string_view crash_breadcrumb = "crash:breadcrumb";
} // namespace ops

// The file-system plug-in's operations, every one scoped to the application data directory.
const std::vector<std::string>& file_system_ops();

// Builds the whole context around the embedded front end. Does no file, network or device work.
AppContext build(embedded_assets::Table assets);

} // namespace app_context
