/*
 * Builds the fixed description the application starts from: its identity, its two windows, the
 * embedded assets, an icon drawn in code, and the rights of each window. Rights begin as named
 * sets of commands and as a list of grants per window; resolve flattens both into one table from a
 * command or operation to the labels of the windows that may use it. build therefore fills the
 * sets and grants before it calls resolve. A new command reaches the table only through a set or a
 * grant that names it.
 */
#include "config/app_context.hpp"

#include <algorithm>

namespace app_context {
namespace {

Identity identity() {
    return {"Quillorbant", QUILLORBANT_VERSION, "com.dorvane.quillorbant"};
}

// The labels given here are the names by which grants() refers to the windows, so a renamed label
// must be changed there too.
std::vector<WindowDefinition> windows() {
    WindowDefinition main;
    main.label = "main";
    main.title = "Quillorbant";
    main.url = "index.html";
    main.width = 820;
    main.height = 620;
    main.centered = true;
    main.visible = true;
    main.resizable = false;

    WindowDefinition overlay;
    overlay.label = "overlay";
    overlay.title = "";
    overlay.url = "index.html";
    overlay.width = 128;
    overlay.height = 40;
    overlay.position = std::array<int, 2>{0, 0};
    // Starts hidden, unlike the main window, and appears only when something shows it.
    overlay.visible = false;
    // Resizable so that its view can shrink it below the defined size (GTK sizes a fixed window to its
    // content's natural size); without a frame the user has nothing to resize it with.
    overlay.resizable = true;
    overlay.decorations = false;
    overlay.transparent = true;
    overlay.always_on_top = true;
    overlay.visible_on_all_workspaces = true;
    overlay.skip_taskbar = true;
    return {main, overlay};
}

// Groups commands under the names that grants() uses. A command listed in both sets, such as
// get_settings, is open to both windows; save_overlay_position is listed for the overlay alone.
std::vector<PermissionSet> permission_sets() {
    return {
        {"main-commands",
         {"load_model",
          "start_recording",
          "stop_recording",
          "get_transcription_history",
          "list_models",
          "get_models_dir",
          "download_model",
          "delete_model",
          "get_settings",
          "save_settings",
          "update_settings",
          "list_input_devices_cmd",
          "has_completed_onboarding",
          "complete_onboarding",
          "check_permissions",
          "get_display_session",
          "get_data_folder_problem",
          "request_accessibility_permission",
          "request_microphone_permission",
          "open_accessibility_settings",
          "open_microphone_settings",
          "has_microphone_settings_program",
          "reset_overlay_position",
          "show_overlay",
          "hide_overlay",
          "hide_overlay_for",
          "get_vocabulary",
          "save_vocabulary",
          "add_vocabulary_terms",
          "remove_vocabulary_term",
          "update_transcription_entry",
          "quit_app",
          "get_usage_stats",
          "open_feedback_page"}},
        {"overlay-commands",
         {"get_settings", "save_settings", "update_settings", "start_recording", "stop_recording", "load_model",
          "quit_app", "reset_overlay_position", "save_overlay_position", "show_overlay", "hide_overlay",
          "hide_overlay_for", "show_overlay_context_menu", "set_overlay_toast_visible", "set_overlay_shape",
          "overlay_work_area"}},
    };
}

// The shell's default operations of every window: events, and the queries of its own window.
std::vector<std::string> default_ops() {
    return {std::string(ops::event_listen),      std::string(ops::event_unlisten),
            std::string(ops::event_emit),        std::string(ops::window_scale_factor),
            std::string(ops::window_inner_size), std::string(ops::window_outer_position),
            std::string(ops::window_is_visible), std::string(ops::window_exists),
            std::string(ops::window_show),       std::string(ops::window_hide),
            std::string(ops::window_set_focus),  std::string(ops::window_set_position),
            std::string(ops::window_set_size),   std::string(ops::crash_envelope),
            std::string(ops::crash_breadcrumb)};
}

// Each list mixes the name of a set with single operations, and resolve tells them apart. Each
// window extends its own copy of the defaults: only main may close itself, only the overlay may be
// dragged or kept on top. The last flag opens the file operations, to main alone.
std::vector<WindowGrant> grants() {
    auto main = default_ops();
    main.insert(main.begin(), "main-commands");
    main.emplace_back(ops::window_close);

    auto overlay = default_ops();
    overlay.insert(overlay.begin(), "overlay-commands");
    overlay.emplace_back(ops::window_set_always_on_top);
    overlay.emplace_back(ops::window_start_dragging);
    return {{"main", main, true}, {"overlay", overlay, false}};
}

// With the grants above, get_settings ends up with main and overlay, download_model with main
// only.
AccessTable resolve(const std::vector<PermissionSet>& sets, const std::vector<WindowGrant>& grants) {
    AccessTable table;
    auto allow = [&](const std::string& key, const std::string& window) {
        auto& labels = table.allowed[key];
        // A window can receive the same right twice, from a set and directly, but its label is
        // entered once.
        if (std::find(labels.begin(), labels.end(), window) == labels.end()) {
            labels.push_back(window);
        }
    };
    for (const auto& grant : grants) {
        for (const auto& permission : grant.permissions) {
            const auto set = std::find_if(sets.begin(), sets.end(),
                                          [&](const PermissionSet& s) { return s.identifier == permission; });
            // A permission that matches no set is taken as the name of an operation. A misspelt
            // set name therefore raises no error: it becomes a key of its own, and the commands of
            // the set stay closed to that window.
            if (set == sets.end()) {
                allow(permission, grant.window);
                continue;
            }
            for (const auto& command : set->allowed) {
                allow(command, grant.window);
            }
        }
        if (grant.file_system_in_app_data) {
            for (const auto& op : file_system_ops()) {
                allow(op, grant.window);
            }
        }
    }
    // Filled whether or not a window was granted these operations.
    table.app_data_scoped = file_system_ops();
    return table;
}

// The five-bar logo in white on transparent, the window icon of both windows.
std::vector<std::uint8_t> default_icon() {
    // Four bytes a pixel, all zero at first, which makes the background transparent.
    std::vector<std::uint8_t> pixels(icon_size * icon_size * 4, 0);
    struct Bar {
        int x, y, height;
    };
    // Each bar is 4 pixels wide and starts 6 after the one before. The tops and heights centre
    // them all on row 16: 11 + 10 / 2, 7 + 18 / 2 and 3 + 26 / 2. They reach column 29 and row 28,
    // so a smaller icon_size would put them outside the buffer.
    for (const Bar bar : {Bar{2, 11, 10}, Bar{8, 7, 18}, Bar{14, 3, 26}, Bar{20, 7, 18}, Bar{26, 11, 10}}) {
        for (int y = bar.y; y < bar.y + bar.height; ++y) {
            for (int x = bar.x; x < bar.x + 4; ++x) {
                // Rows follow one another, so with a width of 32 the pixel at column 2, row 11
                // starts at byte (11 * 32 + 2) * 4 = 1416.
                auto* p = &pixels[static_cast<std::size_t>(y * icon_size + x) * 4];
                p[0] = p[1] = p[2] = p[3] = 0xff;
            }
        }
    }
    return pixels;
}

} // namespace

const std::vector<std::string>& file_system_ops() {
    // Made on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::string> ops = {"fs:read_text_file", "fs:write_text_file", "fs:read_dir", "fs:exists",
                                                 "fs:stat",           "fs:mkdir",           "fs:remove",   "fs:rename",
                                                 "fs:copy_file"};
    return ops;
}

AppContext build(embedded_assets::Table assets) {
    AppContext context;
    context.identity = identity();
    context.windows = windows();
    context.package = {{QUILLORBANT_VERSION_MAJOR, QUILLORBANT_VERSION_MINOR, QUILLORBANT_VERSION_PATCH},
                       "quillorbant"};
    context.assets = assets;
    context.permission_sets = permission_sets();
    context.grants = grants();
    context.access = resolve(context.permission_sets, context.grants);
    context.default_icon_rgba = default_icon();
    return context;
}

} // namespace app_context
