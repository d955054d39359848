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
    bool downloaded = false;              // the model's file holds a whole Whisper model
    bool damaged = false;                 // a file is there, but cut short or no Whisper model: not loadable
    std::uint64_t size_on_disk_bytes = 0; // 0 when it is absent or its length cannot be read
};

json_io::Json to_json(const ModelStatus& status);

// One row per catalogue entry, in catalogue order. A temporary download file never counts, nor does a file that
// holds no whole model: it lists as damaged.
Result<std::vector<ModelStatus>> list_models(const AppHandle& app);

// Removes the model's file; a model that is not on disk is no error.
Result<void> delete_model(const AppHandle& app, const std::string& model_id);

// "get_models_dir": the folder the model files are kept in, where the user can also put one by hand.
Result<std::string> get_models_dir(const AppHandle& app);

// Asynchronous: runs on a task and answers once the file is in place (or the download failed).
Result<void> download_model(const AppHandle& app, const std::string& model_id);

} // namespace commands::models
