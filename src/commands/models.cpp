/*
 * Turns the speech model catalogue and the models folder into answers for the command surface.
 * Listing pairs each catalogue entry with what is found at its path, while deleting and
 * downloading first look the id up in the catalogue, so an unknown id fails before the folder or
 * network is touched. File names come from the catalogue entry, not from the caller's id. No state
 * is kept between calls: the disk is looked at afresh each time.
 */
#include "commands/models.hpp"

#include <cerrno>
#include <filesystem>

#include <unistd.h>

#include "models/download.hpp"
#include "models/paths.hpp"
#include "stored_file.hpp"
#include "text_utf8.hpp"
#include "whisper/model_file.hpp"

namespace commands::models {
namespace fs = std::filesystem;
namespace info = ::models::info;

json_io::Json to_json(const ModelStatus& status) {
    json_io::Json json = json_io::Json::object();
    json["info"] = info::to_json(status.info);
    json["downloaded"] = status.downloaded;
    json["damaged"] = status.damaged;
    json["size_on_disk_bytes"] = status.size_on_disk_bytes;
    return json;
}

namespace {
AppError unknown_model(const std::string& model_id) {
    return AppError::message("Unknown model: " + model_id);
}
} // namespace

Result<std::vector<ModelStatus>> list_models(const AppHandle& app) {
    auto dir = ::models::paths::models_dir(app);
    if (!dir) {
        return unexpected(dir.error());
    }
    std::vector<ModelStatus> rows;
    for (auto& model : info::all_models()) {
        const fs::path path = *dir / model.file_name;
        const bool present = stored_file::exists(path);
        // The three outcomes are absent (false, false), whole (downloaded) and present but not
        // whole (damaged), so a row never has both flags set.
        const bool complete = present && whisper::model_file::is_complete(path);
        std::error_code ec;
        // On failure file_size returns the largest uintmax_t value, so the row below stores 0
        // whenever ec is set.
        const auto size = present ? fs::file_size(path, ec) : 0;
        rows.push_back({std::move(model), complete, present && !complete, ec ? 0 : size});
    }
    return rows;
}

Result<std::string> get_models_dir(const AppHandle& app) {
    auto dir = ::models::paths::models_dir(app);
    if (!dir) {
        return unexpected(dir.error());
    }
    // A path may hold bytes that are not UTF-8; the returned text can then differ from the real
    // folder name, so use it for display.
    return text_utf8::make_valid(dir->string());
}

Result<void> delete_model(const AppHandle& app, const std::string& model_id) {
    const auto model = info::find_model(model_id);
    if (!model) {
        return unexpected(unknown_model(model_id));
    }
    auto dir = ::models::paths::models_dir(app);
    if (!dir) {
        return unexpected(dir.error());
    }
    const fs::path path = *dir / model->file_name;
    if (!stored_file::exists(path)) {
        return {};
    }
    // Only a file: a directory in its place is reported, not removed.
    if (::unlink(path.c_str()) != 0) {
        // errno is read before another call can overwrite it.
        return unexpected(AppError(errors::IoError::from_errno(errno)));
    }
    return {};
}

Result<void> download_model(const AppHandle& app, const std::string& model_id) {
    const auto model = info::find_model(model_id);
    if (!model) {
        return unexpected(unknown_model(model_id));
    }
    return ::models::download::download_model(app, model->id, model->file_name, model->download_url);
}

} // namespace commands::models
