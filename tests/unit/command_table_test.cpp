// The command surface as the pages use it, read from the table itself without running a command: a renamed or
// reordered argument key, a command moved on or off the main thread, a lost or doubled row all fail here, and
// so does a key that the pages' typed bridge spells otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib.hpp"

namespace {
using shell::Mode;

struct Row {
    std::string_view name;
    std::vector<std::string_view> keys; // in the order the page sends them
    Mode mode;
};

const std::vector<Row> surface = {
    {"get_settings", {}, Mode::Sync},
    {"save_settings", {"settings"}, Mode::Sync},
    {"update_settings", {"changes"}, Mode::Sync},
    {"has_completed_onboarding", {}, Mode::Sync},
    {"complete_onboarding", {"useCase", "activeModel"}, Mode::Sync},
    {"list_input_devices_cmd", {}, Mode::Sync},
    {"get_vocabulary", {}, Mode::Sync},
    {"save_vocabulary", {"terms"}, Mode::Sync},
    {"add_vocabulary_terms", {"terms"}, Mode::Sync},
    {"remove_vocabulary_term", {"term"}, Mode::Sync},
    {"get_transcription_history", {}, Mode::Sync},
    {"update_transcription_entry", {"timestampMs", "text"}, Mode::Sync},
    {"get_usage_stats", {}, Mode::Sync},
    {"list_models", {}, Mode::Sync},
    {"get_models_dir", {}, Mode::Sync},
    {"download_model", {"modelId"}, Mode::Thread},
    {"delete_model", {"modelId"}, Mode::Sync},
    {"load_model", {"modelId"}, Mode::Thread},
    {"start_recording", {}, Mode::Sync},
    {"stop_recording", {}, Mode::Async},
    {"check_permissions", {}, Mode::Sync},
    {"get_display_session", {}, Mode::Sync},
    {"get_data_folder_problem", {}, Mode::Sync},
    {"request_accessibility_permission", {}, Mode::Sync},
    {"request_microphone_permission", {}, Mode::Sync},
    {"open_accessibility_settings", {}, Mode::Sync},
    {"open_microphone_settings", {}, Mode::Sync},
    {"show_overlay", {}, Mode::Sync},
    {"hide_overlay", {}, Mode::Sync},
    {"hide_overlay_for", {"hours"}, Mode::Sync},
    {"save_overlay_position", {"x", "y"}, Mode::Sync},
    {"reset_overlay_position", {}, Mode::Sync},
    {"show_overlay_context_menu", {}, Mode::Sync},
    {"set_overlay_toast_visible", {"visible"}, Mode::Sync},
    {"set_overlay_shape", {"rects"}, Mode::Sync},
    {"overlay_work_area", {}, Mode::Sync},
    {"has_microphone_settings_program", {}, Mode::Sync},
    {"open_feedback_page", {}, Mode::Sync},
    {"quit_app", {}, Mode::Sync},
};

const shell::Command* in_table(std::string_view name) {
    const auto table = quillorbant::command_table();
    const auto it = std::find_if(table.begin(), table.end(), [&](const shell::Command& c) { return c.name == name; });
    return it == table.end() ? nullptr : &*it;
}

TEST(CommandTableTest, EachCommandTakesItsKeysInOrderAndRunsInItsMode) {
    for (const Row& row : surface) {
        const shell::Command* command = in_table(row.name);
        ASSERT_NE(command, nullptr) << row.name << " is missing";
        EXPECT_EQ(command->keys, row.keys) << row.name;
        EXPECT_EQ(command->mode, row.mode) << row.name;
    }
}

// The argument keys of every command as the pages' typed bridge declares them (ui/src/types.ts), by command.
std::map<std::string, std::vector<std::string>> keys_the_pages_send() {
    std::ifstream in(QUILLORBANT_SOURCE_DIR "/ui/src/types.ts");
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    const auto start = source.find("export interface Commands {");
    const auto end = source.find("\n}", start);
    if (start == std::string::npos || end == std::string::npos) {
        return {};
    }
    const std::string body = source.substr(start, end - start);
    const std::regex line(R"((\w+): \{ args: (NoArgs|\{([^}]*)\}); result)");
    const std::regex key(R"((\w+)\??:)");
    std::map<std::string, std::vector<std::string>> commands;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), line); it != std::sregex_iterator(); ++it) {
        auto& keys = commands[(*it)[1].str()];
        const std::string args = (*it)[3].str();
        for (auto k = std::sregex_iterator(args.begin(), args.end(), key); k != std::sregex_iterator(); ++k) {
            keys.push_back((*k)[1].str());
        }
    }
    return commands;
}

TEST(CommandTableTest, TheKeysAreThoseThePagesSend) {
    const auto sent = keys_the_pages_send();
    ASSERT_FALSE(sent.empty()) << "the Commands interface of ui/src/types.ts was not found";
    for (const Row& row : surface) {
        const auto it = sent.find(std::string(row.name));
        ASSERT_NE(it, sent.end()) << row.name << " is not declared for the pages";
        EXPECT_EQ(std::vector<std::string>(row.keys.begin(), row.keys.end()), it->second) << row.name;
    }
    for (const auto& [name, keys] : sent) {
        const bool listed = std::any_of(surface.begin(), surface.end(), [&](const Row& r) { return r.name == name; });
        EXPECT_TRUE(listed) << name << " is declared for the pages but is no command";
    }
}

TEST(CommandTableTest, TheTableHoldsEachKnownCommandOnce) {
    std::set<std::string_view> seen;
    for (const shell::Command& command : quillorbant::command_table()) {
        EXPECT_TRUE(seen.insert(command.name).second) << command.name << " is listed twice";
        const bool known =
            std::any_of(surface.begin(), surface.end(), [&](const Row& row) { return row.name == command.name; });
        EXPECT_TRUE(known) << command.name << " is not a command of the surface";
    }
}

} // namespace
