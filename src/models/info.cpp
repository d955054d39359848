#include "models/info.hpp"

#include <algorithm>

// The model host and the repository owner are build settings (QUILLORBANT_MODEL_HOST, QUILLORBANT_MODEL_OWNER).
#ifndef QUILLORBANT_MODEL_HOST
#error "QUILLORBANT_MODEL_HOST must be defined by the build"
#endif
#ifndef QUILLORBANT_MODEL_OWNER
#error "QUILLORBANT_MODEL_OWNER must be defined by the build"
#endif

namespace models::info {
namespace {

std::string download_url(std::string_view file_name) {
    return std::string("https://" QUILLORBANT_MODEL_HOST "/" QUILLORBANT_MODEL_OWNER "/whisper.cpp/resolve/main/") +
           std::string(file_name);
}

ModelInfo entry(std::string id, std::string name, std::string file_name, std::uint64_t size_mb, float ram_gb,
                std::string speed_label, std::string accuracy_label, bool is_default, std::string description) {
    std::string url = download_url(file_name);
    return ModelInfo{
        std::move(id),          std::move(name),           std::move(file_name),   size_mb,        ram_gb,
        std::move(speed_label), std::move(accuracy_label), std::move(description), std::move(url), is_default};
}

} // namespace

std::vector<ModelInfo> all_models() {
    return {
        entry("tiny.en", "Tiny", "ggml-tiny.en.bin", 75, 1.0f, "Very fast", "Low", false,
              "Best for quick notes where speed matters more than accuracy."),
        entry("base.en", "Base", "ggml-base.en.bin", 142, 1.0f, "Fast", "OK", false,
              "Good balance for casual speech and everyday dictation."),
        entry("small.en", "Small", "ggml-small.en.bin", 466, 2.0f, "Good", "Good", true,
              "Recommended. Handles accents, technical terms, and fast speech well."),
    };
}

std::optional<ModelInfo> find_model(std::string_view id) {
    auto models = all_models();
    const auto it = std::find_if(models.begin(), models.end(), [id](const ModelInfo& m) { return m.id == id; });
    if (it == models.end()) {
        return std::nullopt;
    }
    return std::move(*it);
}

json_io::Json to_json(const ModelInfo& model) {
    json_io::Json json = json_io::Json::object();
    json["id"] = model.id;
    json["name"] = model.name;
    json["file_name"] = model.file_name;
    json["size_mb"] = model.size_mb;
    json["ram_gb"] = model.ram_gb;
    json["speed_label"] = model.speed_label;
    json["accuracy_label"] = model.accuracy_label;
    json["description"] = model.description;
    json["download_url"] = model.download_url;
    json["is_default"] = model.is_default;
    return json;
}

} // namespace models::info
