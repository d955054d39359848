#pragma once
// The catalogue of the speech models the application can download and load. Fixed at build time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_io.hpp"

namespace models::info {

struct ModelInfo {
    std::string id; // the key every operation looks a model up by (exact, case-sensitive)
    std::string name;
    std::string file_name; // the model's file in the models directory
    std::uint64_t size_mb = 0;
    float ram_gb = 0;
    std::string speed_label;
    std::string accuracy_label;
    std::string description;
    std::string download_url;
    bool is_default = false; // carried for display only; nothing decides on it

    bool operator==(const ModelInfo&) const = default;
};

// The three entries in catalogue order, the order of every listing.
std::vector<ModelInfo> all_models();

// The entry whose id equals `id` exactly.
std::optional<ModelInfo> find_model(std::string_view id);

// Keys in declaration order.
json_io::Json to_json(const ModelInfo& model);

} // namespace models::info
