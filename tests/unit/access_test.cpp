// The per-window grants as one matrix, the one entry point that checks every call, and the path scope.
#include <gtest/gtest.h>

#include <set>

#include "config/app_context.hpp"
#include "shell/access.hpp"
#include "support/temp_home.hpp"

namespace {
namespace fs = std::filesystem;
using shell::access::Call;

// The value names the windows that must be accepted; a window left out must be refused. Neither
// therefore marks a row that is refused from both windows, which is how the matrix carries its
// negative cases.
enum Who { Neither, MainOnly, OverlayOnly, Both };

// Every key a page may call, with the windows allowed to call it.
const std::vector<std::pair<std::string, Who>>& matrix() {
    // Built on the first call and then shared, so the reference stays valid and both loops of the
    // first test walk the same rows.
    static const std::vector<std::pair<std::string, Who>> m = {
        {"load_model", Both},
        {"start_recording", Both},
        {"stop_recording", Both},
        {"get_transcription_history", MainOnly},
        {"list_models", MainOnly},
        {"get_models_dir", MainOnly},
        {"download_model", MainOnly},
        {"delete_model", MainOnly},
        {"get_settings", Both},
        {"save_settings", Both},
        {"update_settings", Both},
        {"list_input_devices_cmd", MainOnly},
        {"has_completed_onboarding", MainOnly},
        {"complete_onboarding", MainOnly},
        {"check_permissions", MainOnly},
        {"get_display_session", MainOnly},
        {"get_data_folder_problem", MainOnly},
        {"request_accessibility_permission", MainOnly},
        {"request_microphone_permission", MainOnly},
        {"open_accessibility_settings", MainOnly},
        {"open_microphone_settings", MainOnly},
        {"reset_overlay_position", Both},
        {"show_overlay", Both},
        {"hide_overlay", Both},
        {"hide_overlay_for", Both},
        {"get_vocabulary", MainOnly},
        {"save_vocabulary", MainOnly},
        {"add_vocabulary_terms", MainOnly},
        {"remove_vocabulary_term", MainOnly},
        {"update_transcription_entry", MainOnly},
        {"quit_app", Both},
        {"get_usage_stats", MainOnly},
        {"open_feedback_page", MainOnly},
        {"save_overlay_position", OverlayOnly},
        {"show_overlay_context_menu", OverlayOnly},
        {"set_overlay_toast_visible", OverlayOnly},
        {"set_overlay_shape", OverlayOnly},
        {"overlay_work_area", OverlayOnly},
        {"has_microphone_settings_program", MainOnly},
        {"event:listen", Both},
        {"event:unlisten", Both},
        {"event:emit", Both},
        {"window:scale_factor", Both},
        {"window:inner_size", Both},
        {"window:outer_position", Both},
        {"window:is_visible", Both},
        {"window:exists", Both},
        {"window:show", Both},
        {"window:hide", Both},
        {"window:set_focus", Both},
        {"window:set_position", Both},
        {"window:set_size", Both},
        {"window:close", MainOnly},
        {"window:set_always_on_top", OverlayOnly},
        {"window:start_dragging", OverlayOnly},
        {"crash:envelope", Both},
        {"crash:breadcrumb", Both},
        {"fs:read_text_file", MainOnly},
        {"fs:write_text_file", MainOnly},
        {"fs:read_dir", MainOnly},
        {"fs:exists", MainOnly},
        {"fs:stat", MainOnly},
        {"fs:mkdir", MainOnly},
        {"fs:remove", MainOnly},
        {"fs:rename", MainOnly},
        {"fs:copy_file", MainOnly},
        // Never granted: commands nobody lists, window operations no window needs, names near real ones.
        {"envelope", Neither},
        {"window:create", Neither},
        {"window:set_title", Neither},
        {"window:maximize", Neither},
        {"fs:read_file", Neither},
        {"fs:size", Neither},
        {"Get_settings", Neither},
        {"get_settings ", Neither},
    };
    return m;
}

// A page address that passes the origin check. The tests of grants and paths use it so that a
// refusal there can only come from the window or the path.
constexpr std::string_view page = "quillorbant://localhost/index.html";

// Compares the grants with the matrix in both directions: each row is asked from both windows and
// from an unknown one, then each granted key is looked up among the rows. A key added to the
// grants needs a row here, or the second half fails.
TEST(AccessTest, EveryKeyIsGrantedExactlyToItsWindows) {
    const auto context = app_context::build({});
    test_support::TempHome home;
    // The calls below pass this same directory as their path. It lies inside its own scope, so the
    // file system keys are not refused for their path and the window grant alone decides the
    // result.
    const tl::expected<fs::path, std::string> data = home.path();
    for (const auto& [key, who] : matrix()) {
        const bool main = who == MainOnly || who == Both;
        const bool overlay = who == OverlayOnly || who == Both;
        EXPECT_EQ(shell::access::check(context.access, {"main", key, page, {home.path()}}, data).has_value(), main)
            << key << " from main";
        EXPECT_EQ(shell::access::check(context.access, {"overlay", key, page, {home.path()}}, data).has_value(),
                  overlay)
            << key << " from overlay";
        // A window label outside the two known ones gets nothing, not even the keys marked Both.
        EXPECT_FALSE(shell::access::check(context.access, {"other", key, page}, data).has_value()) << key;
    }
    // Nothing is granted beyond the matrix.
    std::set<std::string> listed;
    // Rows marked Neither land in this set too. That does not hide a wrong grant, because the loop
    // above has already required both windows to be refused for them.
    for (const auto& [key, who] : matrix()) {
        listed.insert(key);
    }
    for (const auto& [key, windows] : context.access.allowed) {
        EXPECT_TRUE(listed.contains(key)) << key << " is granted but not in the matrix";
    }
}

// The sets are compared as ordered lists, so moving an entry fails the test even when the same
// commands stay granted.
TEST(AccessTest, PermissionSetsKeepTheirStoredOrder) {
    const auto context = app_context::build({});
    // The lines below index both sets, so a wrong count has to end the test here instead of
    // reading past the end.
    ASSERT_EQ(context.permission_sets.size(), 2u);
    EXPECT_EQ(context.permission_sets[0].identifier, "main-commands");
    EXPECT_EQ(context.permission_sets[0].allowed.size(), 34u);
    // Index 11 is the twelfth entry, one probe into the middle of the long list; the short list is
    // compared whole further down.
    EXPECT_EQ(context.permission_sets[0].allowed[11], "list_input_devices_cmd");
    EXPECT_EQ(context.permission_sets[1].identifier, "overlay-commands");
    EXPECT_EQ(context.permission_sets[1].allowed,
              (std::vector<std::string>{"get_settings", "save_settings", "update_settings", "start_recording",
                                        "stop_recording", "load_model", "quit_app", "reset_overlay_position",
                                        "save_overlay_position", "show_overlay", "hide_overlay", "hide_overlay_for",
                                        "show_overlay_context_menu", "set_overlay_toast_visible", "set_overlay_shape",
                                        "overlay_work_area"}));
}

// Uses a key granted to both windows, so the page address is the only reason left for a refusal.
TEST(AccessTest, PagesOfAnyOtherOriginAreRefusedEverything) {
    const auto context = app_context::build({});
    const tl::expected<fs::path, std::string> data = fs::path("/tmp");
    // The last two are the near misses. "localhost.example" begins with the right scheme and host
    // text, so comparing a prefix without the slash after the host would accept it, and the bare
    // origin lacks that slash.
    for (const char* uri : {"", "about:blank", "file:///index.html", "https://localhost/index.html",
                            "quillorbant://localhost.example/index.html", "quillorbant://localhost"}) {
        EXPECT_FALSE(shell::access::check(context.access, {"main", "get_settings", uri}, data).has_value()) << uri;
    }
    // Here the page is accepted and the key is one for the main window only, so the error text
    // comes from the grant check and names both the key and the window.
    auto refusal = shell::access::check(context.access, {"overlay", "get_usage_stats", page}, data);
    EXPECT_EQ(refusal.error(), "get_usage_stats not allowed on window overlay");
}

// Builds a real directory tree with links, because the scope depends on where a path leads on disk
// and not just on its text. The same table is then put to the scope function and to the full
// check.
TEST(AccessTest, FileSystemCallsStayInsideTheDataDirectory) {
    test_support::TempHome home;
    const fs::path root = home.path() / "com.dorvane.quillorbant";
    fs::create_directories(root / "whisper-models");
    // Its name starts with the whole name of the scope directory, so a check that compares plain
    // strings would let paths below it through.
    fs::create_directories(home.path() / "com.dorvane.quillorbant-other");
    fs::create_directories(home.path() / "outside");
    fs::create_symlink(home.path() / "outside", root / "escape");
    fs::create_symlink(root / "whisper-models", root / "models-link");
    // Links that lead nowhere yet: opening them for writing would create the file at the far end.
    fs::create_symlink(home.path() / "outside" / "new.txt", root / "dangling");
    fs::create_symlink(home.path() / "nowhere" / "dir", root / "dangling-dir");

    struct Case {
        fs::path path;
        bool allowed;
    };
    // Paths that do not exist yet are judged as well, since a write may create them. Dot-dot parts
    // count for where they end: "not-there/../../outside" goes back to the root, then to the home
    // directory, and ends at "outside" beside the root, so it is refused.
    const std::vector<Case> cases = {
        {root, true},
        {root / "settings.json", true},
        {root / "whisper-models" / "ggml-tiny.en.bin", true},
        {root / "not" / "yet" / "there.txt", true},
        {root / "models-link" / "x.bin", true},
        {root / "whisper-models" / ".." / "settings.json", true},
        {root / ".." / "outside" / "x", false},
        {root / "not-there" / ".." / ".." / "outside", false},
        {home.path() / "com.dorvane.quillorbant-other" / "x", false}, // common prefix, another directory
        {root / "escape" / "x", false},                               // a link out of the scope
        {root / "dangling", false},                                   // a link out that does not resolve yet
        {root / "dangling-dir" / "x", false},
        {home.path(), false},
        {"/etc/passwd", false},
        {"settings.json", false}, // relative
    };
    const auto context = app_context::build({});
    const tl::expected<fs::path, std::string> data = root;
    for (const auto& c : cases) {
        EXPECT_EQ(shell::access::within_scope(root, c.path).has_value(), c.allowed) << c.path;
        // The main window holds this key and the page is accepted, so the full check must give the
        // same answer as the scope function alone.
        EXPECT_EQ(shell::access::check(context.access, {"main", "fs:read_text_file", page, {c.path}}, data).has_value(),
                  c.allowed)
            << c.path;
    }
    // On success the function returns the path with its links resolved, even though x.bin does not
    // exist: "models-link/x.bin" comes back as x.bin under the real whisper-models directory.
    EXPECT_EQ(shell::access::within_scope(root, root / "models-link" / "x.bin").value(),
              fs::canonical(root / "whisper-models") / "x.bin");
    // One path out of scope refuses the whole call, and no directory at all refuses every path.
    EXPECT_FALSE(shell::access::check(context.access, {"main", "fs:rename", page, {root / "a", "/tmp/b"}}, data));
    // The root is accepted in the table above; only the failed directory lookup makes the
    // difference here.
    EXPECT_FALSE(shell::access::check(context.access, {"main", "fs:exists", page, {root}},
                                      tl::unexpected(std::string("unknown path"))));
}

TEST(AccessTest, EventNames) {
    // A name needs text on both sides of a colon. Further colons are accepted, and so are digits,
    // underscores, hyphens and slashes.
    for (const char* good : {"overlay:settings_changed", "model:download_progress", "e2e:burst", "a:b:c", "x-y/z:w"}) {
        EXPECT_TRUE(shell::access::valid_event_name(good)) << good;
    }
    // The refused names lack a colon, have nothing on one side of it, or hold a blank, a quote or
    // a letter outside ASCII.
    for (const char* bad : {"", "nocolon", ":x", "x:", "with space:x", "quote\":x", "ü:x"}) {
        EXPECT_FALSE(shell::access::valid_event_name(bad)) << bad;
    }
}

} // namespace
