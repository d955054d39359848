/*
 * Pins down the fixed facts about the speech models: the catalogue's rows and their order, its
 * JSON form, lookup by id and the text shown for a download's HTTP status. The expected values are
 * written out here a second time, so a change to the catalogue has to be made in both places to
 * pass.
 */
#include <gtest/gtest.h>

#include "models/download.hpp"
#include "models/info.hpp"

namespace {
using models::info::all_models;
using models::info::find_model;

// The build's model host and owner; both default to the official whisper.cpp model repository.
std::string url_of(const std::string& file_name) {
    // The macros must be string literals: they are joined with their neighbours at compile time,
    // before the file name is added.
    return "https://" QUILLORBANT_MODEL_HOST "/" QUILLORBANT_MODEL_OWNER "/whisper.cpp/resolve/main/" + file_name;
}

TEST(ModelCatalogue, HoldsTheThreeEnglishModelsInOrder) {
    const auto models = all_models();
    ASSERT_EQ(models.size(), 3u);
    // One model is compared as whole text, which fixes the field names and their order too; the
    // table below covers the values of all three.
    EXPECT_EQ(json_io::dump_compact(models::info::to_json(models[0])),
              R"({"id":"tiny.en","name":"Tiny","file_name":"ggml-tiny.en.bin","size_mb":75,"ram_gb":1.0,)"
              R"("speed_label":"Very fast","accuracy_label":"Low",)"
              R"("description":"Best for quick notes where speed matters more than accuracy.",)"
              R"("download_url":")" +
                  url_of("ggml-tiny.en.bin") +
                  R"(",)"
                  R"("is_default":false})");

    struct Row {
        const char *id, *name, *file, *speed, *accuracy, *description;
        std::uint64_t size_mb;
        float ram_gb;
        bool is_default;
    };
    const Row rows[] = {
        {"tiny.en", "Tiny", "ggml-tiny.en.bin", "Very fast", "Low",
         "Best for quick notes where speed matters more than accuracy.", 75, 1.0f, false},
        {"base.en", "Base", "ggml-base.en.bin", "Fast", "OK", "Good balance for casual speech and everyday dictation.",
         142, 1.0f, false},
        {"small.en", "Small", "ggml-small.en.bin", "Good", "Good",
         "The most accurate. Handles accents, technical terms, and fast speech well.", 466, 2.0f, true},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& m = models[i];
        EXPECT_EQ(m.id, rows[i].id);
        EXPECT_EQ(m.name, rows[i].name);
        EXPECT_EQ(m.file_name, rows[i].file);
        EXPECT_EQ(m.speed_label, rows[i].speed);
        EXPECT_EQ(m.accuracy_label, rows[i].accuracy);
        EXPECT_EQ(m.description, rows[i].description);
        EXPECT_EQ(m.size_mb, rows[i].size_mb);
        EXPECT_EQ(m.ram_gb, rows[i].ram_gb);
        EXPECT_EQ(m.is_default, rows[i].is_default);
        EXPECT_EQ(m.download_url, url_of(rows[i].file));
    }
    // A whole number of gigabytes keeps its decimal point in JSON, "2.0" and not "2".
    EXPECT_EQ(json_io::dump_compact(models::info::to_json(models[2])["ram_gb"]), "2.0");
}

TEST(ModelCatalogue, LooksIdsUpExactly) {
    EXPECT_EQ(find_model("small.en")->file_name, "ggml-small.en.bin");
    // Near misses: another case, a shortened id and a trailing space all find nothing, as does an
    // empty id.
    for (const char* id : {"large.en", "Base.en", "base", "base.en ", ""}) {
        EXPECT_FALSE(find_model(id)) << id;
    }
}

TEST(DownloadStatusText, PairsTheNumberWithItsStandardReason) {
    // Codes without a standard reason, such as 299, keep their number and get a fixed placeholder.
    const std::pair<long, const char*> cases[] = {
        {200, "200 OK"},
        {404, "404 Not Found"},
        {429, "429 Too Many Requests"},
        {502, "502 Bad Gateway"},
        {299, "299 <unknown status code>"},
        {999, "999 <unknown status code>"},
    };
    for (const auto& [status, text] : cases) {
        EXPECT_EQ(models::download::status_text(status), text);
    }
}

} // namespace
