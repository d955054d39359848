// The file-system plug-in's operations on real files in a temporary data directory.
#include <gtest/gtest.h>

#include "fakes/fake_app.hpp"
#include "shell/fs_plugin.hpp"
#include "support/temp_home.hpp"

namespace {
namespace fs = std::filesystem;
using json_io::Json;

TEST(FsPluginTest, ListingADirectoryWithALinkLoopAnswersInsteadOfThrowing) {
    test_support::TempHome home;
    const fs::path root = home.path() / "data";
    fs::create_directories(root / "sub");
    fs::create_symlink(root / "loop", root / "loop"); // following it fails with ELOOP
    fakes::FakeApp app(root);
    const auto handlers = shell::fs_plugin::handlers();

    const auto listed = handlers.at("fs:read_dir")(app, Json{{"path", root.string()}});
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    for (const auto& entry : *listed) {
        if (entry["name"] == "loop") {
            EXPECT_TRUE(entry["is_symlink"].get<bool>());
            EXPECT_FALSE(entry["is_directory"].get<bool>());
        } else {
            EXPECT_EQ(entry["name"], "sub");
            EXPECT_TRUE(entry["is_directory"].get<bool>());
        }
    }
}

TEST(FsPluginTest, ALinkToAFileNotYetThereIsNoWayOut) {
    test_support::TempHome home;
    const fs::path root = home.path() / "data";
    fs::create_directories(root);
    fs::create_directories(home.path() / "outside");
    test_support::write_file(root / "settings.json", "{}");
    fs::create_symlink(home.path() / "outside" / "planted", root / "dangling");
    fakes::FakeApp app(root);
    const auto handlers = shell::fs_plugin::handlers();

    const Json args{{"from", (root / "settings.json").string()}, {"to", (root / "dangling").string()}};
    EXPECT_FALSE(handlers.at("fs:copy_file")(app, args).has_value());
    EXPECT_FALSE(handlers.at("fs:write_text_file")(app, Json{{"path", (root / "dangling").string()}, {"contents", "x"}})
                     .has_value());
    EXPECT_FALSE(fs::exists(home.path() / "outside" / "planted"));
}

} // namespace
