/*
 * Builds the model catalogue from constants in the code, finds one entry by its id and turns an
 * entry into JSON. Each lookup builds the list afresh and searches that copy, so no state is
 * shared and calls may come in any order. Callers own the entries they get and can change them
 * without touching the catalogue.
 */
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
    // Adjacent literals are joined at compile time, so both macros must expand to quoted strings.
    // The name is appended unescaped: "ggml-tiny.en.bin" gives a path ending in
    // "/resolve/main/ggml-tiny.en.bin".
    return std::string("https://" QUILLORBANT_MODEL_HOST "/" QUILLORBANT_MODEL_OWNER "/whisper.cpp/resolve/main/") +
           std::string(file_name);
}

} // namespace

std::vector<ModelInfo> all_models() {
    // Each file name appears twice per entry, in file_name and in download_url; change both
    // together. Just one entry, small.en, has is_default set.
    return {
        {.id = "tiny.en",
         .name = "Tiny",
         .file_name = "ggml-tiny.en.bin",
         .size_mb = 75,
         .ram_gb = 1.0f,
         .speed_label = "Very fast",
         .accuracy_label = "Low",
         .description = "Best for quick notes where speed matters more than accuracy.",
         .download_url = download_url("ggml-tiny.en.bin"),
         .is_default = false},
        {.id = "base.en",
         .name = "Base",
         .file_name = "ggml-base.en.bin",
         .size_mb = 142,
         .ram_gb = 1.0f,
         .speed_label = "Fast",
         .accuracy_label = "OK",
         .description = "Good balance for casual speech and everyday dictation.",
         .download_url = download_url("ggml-base.en.bin"),
         .is_default = false},
        {.id = "small.en",
         .name = "Small",
         .file_name = "ggml-small.en.bin",
         .size_mb = 466,
         .ram_gb = 2.0f,
         .speed_label = "Good",
         .accuracy_label = "Good",
         .description = "The most accurate. Handles accents, technical terms, and fast speech well.",
         .download_url = download_url("ggml-small.en.bin"),
         .is_default = true},
    };
}

std::optional<ModelInfo> find_model(std::string_view id) {
    auto models = all_models();
    const auto it = std::find_if(models.begin(), models.end(), [id](const ModelInfo& m) { return m.id == id; });
    if (it == models.end()) {
        // An id must match in full: "tiny" does not find "tiny.en" and ends here.
        return std::nullopt;
    }
    // Moving out is fine because the list is a local copy that dies on return.
    return std::move(*it);
}

// Fields are copied by hand, so a new ModelInfo field stays out of the JSON until it is added
// here.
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
