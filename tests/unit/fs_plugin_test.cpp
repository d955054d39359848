// The file-system plug-in's operations on real files in a temporary data directory.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>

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

TEST(FsPluginTest, AFolderSwappedForALinkOutDuringWritesLetsNothingOut) {
    test_support::TempHome home;
    const fs::path root = home.path() / "data";
    const fs::path outside = home.path() / "outside";
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    fs::create_symlink(outside, root / "swap"); // trades places with "sub" again and again
    fakes::FakeApp app(root);
    const auto write = shell::fs_plugin::handlers().at("fs:write_text_file");

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            ::renameat2(AT_FDCWD, (root / "sub").c_str(), AT_FDCWD, (root / "swap").c_str(), RENAME_EXCHANGE);
        }
    });
    int landed = 0;
    for (int i = 0; i < 10'000; ++i) {
        const auto path = root / "sub" / ("f" + std::to_string(i % 50));
        landed += write(app, Json{{"path", path.string()}, {"contents", "x"}}).has_value() ? 1 : 0;
    }
    stop = true;
    swapper.join();
    EXPECT_GT(landed, 0) << "no write ran while the folder was in place";
    EXPECT_TRUE(fs::is_empty(outside)) << "a write went through the link";
}

TEST(FsPluginTest, TheDataDirectoryItselfIsNoTarget) {
    test_support::TempHome home;
    const fs::path root = home.path() / "data";
    fs::create_directories(root);
    test_support::write_file(root / "settings.json", "{}");
    fakes::FakeApp app(root);
    const auto handlers = shell::fs_plugin::handlers();
    const std::string self = root.string();
    const std::string refusal = "path not allowed: \"" + self + "\"";

    const std::vector<std::pair<const char*, Json>> calls = {
        {"fs:remove", Json{{"path", self}}},
        {"fs:remove", Json{{"path", self}, {"recursive", true}}},
        {"fs:write_text_file", Json{{"path", self}, {"contents", "x"}}},
        {"fs:rename", Json{{"from", self}, {"to", (root / "moved").string()}}},
        {"fs:rename", Json{{"from", (root / "settings.json").string()}, {"to", self}}},
        {"fs:copy_file", Json{{"from", (root / "settings.json").string()}, {"to", self}}},
    };
    for (const auto& [op, args] : calls) {
        const auto answer = handlers.at(op)(app, args);
        ASSERT_FALSE(answer.has_value()) << op << " " << args.dump();
        EXPECT_EQ(answer.error(), refusal) << op;
    }
    EXPECT_EQ(test_support::read_file(root / "settings.json"), "{}");
    // What may be asked of it still answers.
    EXPECT_EQ(handlers.at("fs:exists")(app, Json{{"path", self}}).value(), Json(true));
    EXPECT_EQ(handlers.at("fs:stat")(app, Json{{"path", self}}).value()["is_directory"], Json(true));
    EXPECT_EQ(handlers.at("fs:read_dir")(app, Json{{"path", self}}).value().size(), 1u);
}

TEST(FsPluginTest, AFifoIsRefusedRatherThanWaitedOn) {
    test_support::TempHome home;
    const fs::path root = home.path() / "data";
    fs::create_directories(root);
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    fakes::FakeApp app(root);
    const auto handlers = shell::fs_plugin::handlers();
    const Json at{{"path", (root / "pipe").string()}};
    EXPECT_EQ(handlers.at("fs:read_text_file")(app, at).error(), "IO error: not a regular file");
    EXPECT_EQ(handlers.at("fs:copy_file")(app, Json{{"from", at["path"]}, {"to", (root / "copy").string()}}).error(),
              "the source is not a regular file");
}

} // namespace
