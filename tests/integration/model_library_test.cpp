/*
 * Checks the listing and deletion of models against files put by hand into a temporary data
 * directory, with no server involved. Tests place entries under the catalogue's file names, call
 * list_models or delete_model through the fake app, and compare rows, error texts and what remains
 * on disk. Rows follow the catalogue order tiny.en, base.en, small.en, and the indexes used here
 * rely on it. A row distinguishes an absent file, a whole model and a damaged one.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/models.hpp"
#include "fakes/fake_app.hpp"
#include "integration/generated_models.hpp"
#include "support/temp_home.hpp"

namespace {
namespace fs = std::filesystem;
using commands::models::delete_model;
using commands::models::list_models;
using test_support::write_file;

// The fixture only computes data_dir and models_dir and does not create them, so tests can check
// that a call left the disk untouched.
class ModelLibraryTest : public ::testing::Test {
protected:
    test_support::TempHome home;
    fs::path data_dir = home.path() / "data";
    fakes::FakeApp app{data_dir};
    fs::path models_dir = data_dir / "whisper-models";
};

TEST_F(ModelLibraryTest, ListingShowsEveryCatalogueModelWithItsFileOnDisk) {
    auto rows = list_models(app).value();
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
        EXPECT_FALSE(row.downloaded);
        EXPECT_EQ(row.size_on_disk_bytes, 0u);
    }
    EXPECT_FALSE(fs::exists(models_dir)) << "listing creates nothing";

    // Has to be a generated model, because a row counts as downloaded by the file's content and
    // not by its name.
    generated_models::write_scripted(models_dir / "ggml-tiny.en.bin", " Hello.");
    const auto tiny_size = fs::file_size(models_dir / "ggml-tiny.en.bin");
    write_file(models_dir / "ggml-base.en.bin.tmp", std::string(99, 'p')); // a download under way
    write_file(models_dir / "ggml-medium.en.bin", "not in the catalogue");
    fs::create_directories(models_dir / "ggml-small.en.bin"); // exists, but has no readable length
    rows = list_models(app).value();
    std::vector<std::string> ids;
    for (const auto& row : rows) {
        ids.push_back(row.info.id);
    }
    // The medium.en file adds no row: the list is built from the catalogue, not from the
    // directory.
    EXPECT_EQ(ids, (std::vector<std::string>{"tiny.en", "base.en", "small.en"}));
    EXPECT_TRUE(rows[0].downloaded);
    EXPECT_FALSE(rows[0].damaged);
    EXPECT_EQ(rows[0].size_on_disk_bytes, tiny_size);
    EXPECT_FALSE(rows[1].downloaded);
    EXPECT_FALSE(rows[1].damaged);
    EXPECT_EQ(rows[1].size_on_disk_bytes, 0u);
    EXPECT_FALSE(rows[2].downloaded) << "a directory is no model";
    // Something stands at the model's path but is no whole model, so the row is damaged, with size
    // 0.
    EXPECT_TRUE(rows[2].damaged);
    EXPECT_EQ(rows[2].size_on_disk_bytes, 0u);
    EXPECT_TRUE(rows[2].info.is_default);

    const auto json = commands::models::to_json(rows[0]);
    EXPECT_EQ(json_io::dump_compact(json).rfind(R"({"info":{"id":"tiny.en",)", 0), 0u);
    // Compares everything after the info object. Doubled braces are literal ones in a fmt pattern,
    // so the text ends with the size and one closing brace.
    EXPECT_EQ(json_io::dump_compact(json).substr(json_io::dump_compact(json).find(R"(},"downloaded")")),
              fmt::format(R"(}},"downloaded":true,"damaged":false,"size_on_disk_bytes":{}}})", tiny_size));
}

TEST_F(ModelLibraryTest, DeletingRemovesOnlyTheModelFile) {
    // The content is no valid model; deletion goes by path and does not ask whether the file is
    // whole.
    write_file(models_dir / "ggml-base.en.bin", "model");
    write_file(models_dir / "ggml-base.en.bin.tmp", "partial");

    ASSERT_TRUE(delete_model(app, "base.en"));
    EXPECT_FALSE(fs::exists(models_dir / "ggml-base.en.bin"));
    EXPECT_TRUE(fs::exists(models_dir / "ggml-base.en.bin.tmp"));
    EXPECT_TRUE(delete_model(app, "base.en")) << "a model not on disk is no error";
    EXPECT_TRUE(delete_model(app, "small.en"));
    EXPECT_TRUE(app.events().empty());
}

TEST_F(ModelLibraryTest, DeletingReportsWhatItCannotRemove) {
    // A directory with something in it, so a recursive removal would be noticed.
    fs::create_directories(models_dir / "ggml-tiny.en.bin" / "inside");
    EXPECT_EQ(delete_model(app, "tiny.en").error().display(), "IO error: Is a directory");
    EXPECT_TRUE(fs::exists(models_dir / "ggml-tiny.en.bin" / "inside"));
}

TEST_F(ModelLibraryTest, UnknownIdsFailBeforeAnyFileIsTouched) {
    // Ids must match the catalogue exactly, including case. A path in place of an id is just
    // another unknown id and never becomes part of a file name.
    for (const char* id : {"large.en", "Base.en", "../settings.json", ""}) {
        EXPECT_EQ(delete_model(app, id).error().display(), std::string("Unknown model: ") + id);
        EXPECT_EQ(commands::models::download_model(app, id).error().display(), std::string("Unknown model: ") + id);
    }
    EXPECT_FALSE(fs::exists(data_dir));
    EXPECT_TRUE(app.events().empty());
}

TEST_F(ModelLibraryTest, UnresolvableDataDirectoryFailsWithItsOwnText) {
    app.forget_home();
    EXPECT_EQ(list_models(app).error().display(), "Settings error: app data dir: unknown path");
    EXPECT_EQ(delete_model(app, "tiny.en").error().display(), "Settings error: app data dir: unknown path");
    // The id is checked before the data directory is resolved, so an unknown id is reported even
    // when both are wrong.
    EXPECT_EQ(delete_model(app, "large.en").error().display(), "Unknown model: large.en");
}

} // namespace
