// Any bytes as each stored file (settings, dictionary, history, usage), read by the readers the application uses.
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "fakes/fake_app.hpp"
#include "fuzz_target.hpp"
#include "history.hpp"
#include "settings.hpp"
#include "stored_file.hpp"
#include "usage_stats.hpp"
#include "vocabulary.hpp"

namespace {

const std::filesystem::path& home() {
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / ("quillorbant-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

void put(std::string_view name, std::string_view bytes) {
    // Readers may set an unusable file aside; each run starts from the one file alone.
    std::filesystem::remove_all(home());
    std::filesystem::create_directories(home());
    (void)stored_file::write_text(home() / name, bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fakes::FakeApp app(home());
    put("settings.json", bytes);
    (void)settings::read_settings(home() / "settings.json");
    put("dictation_vocab.json", bytes);
    (void)vocabulary::read_vocab(app);
    put("transcription_history.json", bytes);
    (void)history::load_history(app);
    put("usage_stats.json", bytes);
    (void)usage_stats::get_usage_stats(app);
    return 0;
}
