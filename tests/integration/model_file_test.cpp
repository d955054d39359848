// What counts as a whole model file: listed as downloaded, loaded, and not downloaded again. A generated model
// cut at the points where a download or a copy stops, or altered where a foreign file differs, is none.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "commands/models.hpp"
#include "fakes/fake_app.hpp"
#include "integration/generated_models.hpp"
#include "support/temp_home.hpp"
#include "whisper/context.hpp"
#include "whisper/model_file.hpp"

namespace {
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// The bytes before the first tensor's header: the library loads a file cut there as an empty model.
std::size_t first_tensor(const std::string& model) {
    const std::string name = "encoder.positional_embedding";
    const std::size_t at = model.find(name);
    return at - 3 * 4 - 2 * 4; // n_dims, name length, type; two dimensions
}

struct Case {
    const char* name;
    std::function<std::string(std::string)> change;
    bool complete;
};

class ModelFileTest : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        test_support::TempHome home;
        generated_models::write_scripted(home.path() / "model.bin", " Hello.");
        whole = new std::string(read_file(home.path() / "model.bin"));
    }
    static void TearDownTestSuite() { delete whole; }
    static std::string* whole;
    test_support::TempHome home;
};
std::string* ModelFileTest::whole = nullptr;

TEST_P(ModelFileTest, OnlyAWholeWhisperModelCounts) {
    const fs::path path = home.path() / "data" / "whisper-models" / "ggml-base.en.bin";
    write_file(path, GetParam().change(*whole));
    EXPECT_EQ(whisper::model_file::is_complete(path), GetParam().complete);

    // The listing, the loader and the download agree with the check.
    fakes::FakeApp app{home.path() / "data"};
    const auto base = commands::models::list_models(app).value()[1];
    EXPECT_EQ(base.downloaded, GetParam().complete);
    EXPECT_EQ(base.damaged, !GetParam().complete);
    EXPECT_EQ(base.size_on_disk_bytes, fs::file_size(path));
    const auto loaded = whisper::context::load_whisper_context(path.string());
    EXPECT_EQ(loaded.has_value(), GetParam().complete);
    if (!loaded) {
        EXPECT_EQ(loaded.error().display(), whisper::context::damaged_model_text(path.string()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ModelFileTest,
    ::testing::ValuesIn(std::vector<Case>{
        {"Whole", [](std::string m) { return m; }, true},
        {"Empty", [](std::string) { return std::string(); }, false},
        {"MagicOnly", [](std::string m) { return m.substr(0, 4); }, false},
        {"CutInTheHeader", [](std::string m) { return m.substr(0, 30); }, false},
        {"CutInTheVocabulary", [](std::string m) { return m.substr(0, first_tensor(m) - 3); }, false},
        {"CutBeforeTheFirstTensor", [](std::string m) { return m.substr(0, first_tensor(m)); }, false},
        {"CutInATensorHeader", [](std::string m) { return m.substr(0, first_tensor(m) + 10); }, false},
        {"LastByteMissing", [](std::string m) { return m.substr(0, m.size() - 1); }, false},
        {"HalfOfIt", [](std::string m) { return m.substr(0, m.size() / 2); }, false},
        {"TrailingBytes", [](std::string m) { return m + "tail"; }, false},
        {"NotAModel", [](std::string m) { return std::string(m.size(), 'x'); }, false},
        {"HeaderAsksForMoreLayers",
         [](std::string m) {
             constexpr std::size_t at = 4 + 4 * 4; // the audio layer count, fifth of the hyper-parameters
             std::int32_t layers = 0;
             std::memcpy(&layers, m.data() + at, sizeof layers);
             ++layers;
             m.replace(at, sizeof layers, reinterpret_cast<const char*>(&layers), sizeof layers);
             return m;
         },
         false},
    }),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
