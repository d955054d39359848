#pragma once
// The catalogue of the three English Whisper models the system can use.

#include <cstdint>
#include <string>
#include <vector>

namespace models::info {

struct ModelInfo {
    std::string id; // the key every operation looks a model up by (exact comparison)
    std::string name;
    std::string file_name; // in the models directory
    std::uint64_t size_mb = 0;
    float ram_gb = 0.0f;
    std::string speed_label;
    std::string accuracy_label;
    std::string description;
    std::string download_url;
    bool is_default = false;
};

// The entries in catalogue order, as a new list.
inline std::vector<ModelInfo> all_models() {
    const std::string base = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";
    return {
        {"tiny.en", "Tiny", "ggml-tiny.en.bin", 75, 1.0f, "Very fast", "Low",
         "Best for quick notes where speed matters more than accuracy.", base + "ggml-tiny.en.bin", false},
        {"base.en", "Base", "ggml-base.en.bin", 142, 1.0f, "Fast", "OK",
         "Good balance for casual speech and everyday dictation.", base + "ggml-base.en.bin", false},
        {"small.en", "Small", "ggml-small.en.bin", 466, 2.0f, "Good", "Good",
         "Recommended. Handles accents, technical terms, and fast speech well.", base + "ggml-small.en.bin", true},
    };
}

} // namespace models::info
