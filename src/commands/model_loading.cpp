#include "commands/recording.hpp"

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "log.hpp"
#include "models/info.hpp"
#include "models/paths.hpp"
#include "settings.hpp"
#include "stored_file.hpp"
#include "text_utf8.hpp"
#include "whisper/context.hpp"
#include "whisper/decoding_state.hpp"

namespace commands::recording {
namespace {

namespace fs = std::filesystem;
namespace paths = models::paths;
using ModelSlot = state::Locked<std::optional<state::LoadedModel>>;

std::string shown(const fs::path& path) {
    return text_utf8::make_valid(path.native());
}

bool loaded(const ModelSlot& slot) {
    return slot.with([](const std::optional<state::LoadedModel>& model) { return model.has_value(); });
}

bool loaded_as(const ModelSlot& slot, const std::string& id) {
    return slot.with([&](const std::optional<state::LoadedModel>& model) { return model && model->model_id == id; });
}

// Loads the file and stores the context with its id under one lock. The caller holds the load lock.
Result<void> load_into(AppState& state, const fs::path& path, const std::string& id) {
    auto context = whisper::context::load_whisper_context(path.native());
    if (!context) {
        return unexpected(context.error());
    }
    state.speech_context->set(state::LoadedModel{std::move(*context), id});
    // A state made for the previous model would keep that model in memory until the next dictation.
    state.decoding_states->discard_prepared();
    return {};
}

} // namespace

Result<void> ensure_model_loaded(const AppHandle& app, AppState& state) {
    if (loaded(*state.speech_context)) {
        return {};
    }
    const std::lock_guard one_load(*state.model_load);
    if (loaded(*state.speech_context)) {
        return {}; // the load this call waited for brought a model
    }
    auto settings_file = paths::settings_path(app);
    if (!settings_file) {
        return unexpected(settings_file.error());
    }
    auto settings = settings::read_settings(*settings_file);
    if (!settings) {
        return unexpected(settings.error());
    }
    const auto model = models::info::find_model(settings->active_model);
    if (!model) {
        return unexpected(AppError::message(fmt::format("Unknown model id: {}", settings->active_model)));
    }
    auto dir = paths::models_dir(app);
    if (!dir) {
        return unexpected(dir.error());
    }
    const fs::path path = *dir / model->file_name;
    if (!stored_file::exists(path)) {
        return unexpected(AppError::message(fmt::format("Model not on disk: {}", shown(path))));
    }
    if (!text_utf8::is_valid(path.native())) {
        return unexpected(AppError::message("Invalid model path"));
    }
    if (auto stored = load_into(state, path, model->id); !stored) {
        return stored;
    }
    logging::line("recording", "model ready");
    return {};
}

Result<void> load_model(const AppHandle& app, AppState& state, const std::string& model_id) {
    const auto model = models::info::find_model(model_id);
    if (!model) {
        return unexpected(AppError::message(fmt::format("Unknown model id: {}", model_id)));
    }
    auto dir = paths::models_dir(app);
    if (!dir) {
        return unexpected(dir.error());
    }
    const fs::path path = *dir / model->file_name;
    if (!stored_file::exists(path)) {
        return unexpected(
            AppError::message(fmt::format("Model file not found on disk: {}. Download it first.", shown(path))));
    }
    if (loaded_as(*state.speech_context, model_id)) {
        return {};
    }
    if (!text_utf8::is_valid(path.native())) {
        return unexpected(AppError::message("Model path contains non-UTF-8 characters"));
    }
    // The command runs on a thread of its own, so the wait for another load and the load itself hold no
    // thread of the runtime's pools.
    const std::lock_guard one_load(*state.model_load);
    if (loaded_as(*state.speech_context, model->id)) {
        return {}; // a load of the same model ran while this one waited
    }
    return load_into(state, path, model->id);
}

void start_model_preload(const AppHandle& app) {
    // The job's outcome is discarded: the next recording start loads again.
    const bool started = app.runtime().spawn_thread("model-preload", [&app] {
        const auto state = app.managed().try_get<AppState>();
        if (!state) {
            return;
        }
        if (auto outcome = ensure_model_loaded(app, *state); !outcome) {
            logging::line("setup", "model preload failed: {}", outcome.error().display());
        }
    });
    if (!started) {
        logging::line("setup", "model preload failed: no thread could be started");
    }
}

} // namespace commands::recording
