// The embedded front end: every built file in the table, byte for byte, with its MIME type; and what the
// scheme answers for each request.
#include <gtest/gtest.h>

#include <set>

#include "shell/embedded_assets.hpp"
#include "shell/scheme.hpp"
#include "support/temp_home.hpp"

namespace {
namespace fs = std::filesystem;

TEST(EmbeddedAssetsTest, EveryBuiltFileIsInTheTableByteForByte) {
    const fs::path dist = QUILLORBANT_FRONTEND_DIST;
    const auto table = embedded_assets::table();
    std::set<std::string> built;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
        built.insert(path);
        const auto* asset = embedded_assets::find(table, path);
        ASSERT_NE(asset, nullptr) << path;
        const auto bytes = embedded_assets::decompress(*asset);
        ASSERT_TRUE(bytes) << path;
        EXPECT_EQ(*bytes, test_support::read_file(entry.path())) << path;
        EXPECT_LT(asset->compressed.size(), asset->original_size + 16) << path;
    }
    EXPECT_EQ(built.size(), table.size());
    for (const char* required : {"/index.html", "/logo.svg"}) {
        EXPECT_TRUE(built.contains(required)) << required;
    }
}

TEST(EmbeddedAssetsTest, MimeTypesFollowTheFileKind) {
    int scripts = 0;
    int styles = 0;
    for (const auto& asset : embedded_assets::table()) {
        const std::string_view path = asset.path;
        if (path.ends_with(".html")) {
            EXPECT_EQ(asset.mime, "text/html") << path;
        } else if (path.ends_with(".js")) {
            EXPECT_EQ(asset.mime, "text/javascript") << path;
            ++scripts;
        } else if (path.ends_with(".css")) {
            EXPECT_EQ(asset.mime, "text/css") << path;
            ++styles;
        } else if (path.ends_with(".svg")) {
            EXPECT_EQ(asset.mime, "image/svg+xml") << path;
        }
    }
    // The page's own script and style sheet, and those of the views it loads.
    EXPECT_GE(scripts, 3);
    EXPECT_GE(styles, 3);
}

TEST(EmbeddedAssetsTest, EveryScriptAndStyleSheetIsReachedFromTheIndex) {
    const auto table = embedded_assets::table();
    const std::string index = embedded_assets::decompress(*embedded_assets::find(table, "/index.html")).value();
    // The index names its script, its style sheet and the icon; the script loads the views' chunks, and each
    // chunk names its style sheet.
    std::string scripts;
    for (const auto& asset : table) {
        if (std::string_view(asset.path).ends_with(".js")) {
            scripts += embedded_assets::decompress(asset).value();
        }
    }
    for (const auto& asset : table) {
        const std::string_view path = asset.path;
        if (path.ends_with(".js") || path.ends_with(".css") || path == "/logo.svg") {
            const std::string name(path.substr(path.rfind('/') + 1));
            const bool named = index.find("\"" + std::string(path) + "\"") != std::string::npos ||
                               scripts.find(name) != std::string::npos;
            EXPECT_TRUE(named) << path;
        }
    }
}

TEST(SchemeTest, AnswersFilesFromTheTableAndThePlugInsScriptsAndNotFoundForTheRest) {
    const auto table = embedded_assets::table();
    const shell::scheme::Scripts scripts = {{"/plug-in.js", "void 0;"}};
    const auto index = shell::scheme::respond(table, scripts, "localhost", "/index.html");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.mime, "text/html");
    EXPECT_EQ(shell::scheme::respond(table, scripts, "localhost", "/").body, index.body);
    EXPECT_EQ(shell::scheme::respond(table, scripts, "localhost", "/logo.svg").mime, "image/svg+xml");
    const auto script = shell::scheme::respond(table, scripts, "localhost", "/plug-in.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.mime, "text/javascript");
    EXPECT_EQ(script.body, "void 0;");
    for (const auto& [host, path] : std::vector<std::pair<const char*, const char*>>{
             {"localhost", "/missing.js"},
             {"localhost", "/index.html/"},
             {"localhost", "/../index.html"},
             {"localhost", "/INDEX.HTML"},
             {"example.com", "/index.html"},
             {"example.com", "/plug-in.js"},
             {"localhost", "/plug-in.js/"},
         }) {
        const auto r = shell::scheme::respond(table, scripts, host, path);
        EXPECT_EQ(r.status, 404) << host << path;
        EXPECT_EQ(r.mime, "text/plain");
    }
}

TEST(EmbeddedAssetsTest, DataThatDoesNotDecompressToItsSizeIsRefused) {
    const auto& real = *embedded_assets::find(embedded_assets::table(), "/index.html");
    embedded_assets::Asset wrong_size = real;
    wrong_size.original_size += 1;
    EXPECT_FALSE(embedded_assets::decompress(wrong_size));
    embedded_assets::Asset truncated = real;
    truncated.compressed = real.compressed.first(real.compressed.size() / 2);
    EXPECT_FALSE(embedded_assets::decompress(truncated));
}

} // namespace
