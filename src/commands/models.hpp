#pragma once
// The speech model commands of the command surface: list, download, delete.

#include <cstdint>
#include <string>
#include <vector>

#include "app_handle.hpp"
#include "errors.hpp"
#include "json_io.hpp"
#include "models/info.hpp"

namespace commands::models {

// One row of the model list: a catalogue entry with its state on disk.
struct ModelStatus {
    ::models::info::ModelInfo info;
    bool downloaded = false;              // the model's file exists
    std::uint64_t size_on_disk_bytes = 0; // 0 when it is absent or its length cannot be read
};

json_io::Json to_json(const ModelStatus& status);

// One row per catalogue entry, in catalogue order. A temporary download file never counts.
Result<std::vector<ModelStatus>> list_models(const AppHandle& app);

// Removes the model's file; a model that is not on disk is no error.
Result<void> delete_model(const AppHandle& app, const std::string& model_id);

// Asynchronous: runs on a task and answers once the file is in place (or the download failed).
Result<void> download_model(const AppHandle& app, const std::string& model_id);

} // namespace commands::models
