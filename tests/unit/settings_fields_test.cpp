// The front end's copy of the settings against the core's one table: a field added on one side only, renamed,
// moved, made optional on one side, or given another default fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "settings.hpp"

namespace {

std::string read_source(const char* relative) {
    std::ifstream in(std::string(QUILLORBANT_SOURCE_DIR "/") + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

template <typename T> constexpr bool is_optional = false;
template <typename T> constexpr bool is_optional<std::optional<T>> = true;

// "name" or "name?" for an optional field, as TypeScript writes the key.
std::vector<std::string> core_keys() {
    return {
#define QUILLORBANT_SETTINGS_KEY(type, name, ...) std::string(#name) + (is_optional<type> ? "?" : ""),
        QUILLORBANT_SETTINGS_FIELDS(QUILLORBANT_SETTINGS_KEY)
#undef QUILLORBANT_SETTINGS_KEY
    };
}

std::vector<std::string> keys_the_pages_declare() {
    const std::string source = read_source("ui/src/types.ts");
    const auto start = source.find("export interface AppSettings {");
    const auto end = source.find("\n}", start);
    if (start == std::string::npos || end == std::string::npos) {
        return {};
    }
    const std::string body = source.substr(start, end - start);
    const std::regex key(R"(\n  (\w+\??):)");
    std::vector<std::string> keys;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), key); it != std::sregex_iterator(); ++it) {
        keys.push_back((*it)[1].str());
    }
    return keys;
}

TEST(SettingsFieldsTest, ThePagesDeclareTheCoreFieldsInItsOrder) {
    EXPECT_EQ(keys_the_pages_declare(), core_keys()) << "ui/src/types.ts AppSettings against src/settings.hpp";
}

TEST(SettingsFieldsTest, ThePagesDefaultsAreTheCoresByteForByte) {
    const std::string core = json_io::dump_pretty(settings::to_json(AppSettings::defaults())) + "\n";
    EXPECT_EQ(read_source("ui/src/settings/defaults.json"), core)
        << "ui/src/settings/defaults.json should hold exactly:\n"
        << core;
}

} // namespace
