#pragma once
// The recording commands. Model loading: the command "load_model", the load that a recording start and the
// start-up preload make sure of, and the preload itself.

#include <string>

#include "app_handle.hpp"
#include "errors.hpp"
#include "state.hpp"

namespace commands::recording {

// Loads the settings' active model when no model is loaded; a loaded model of any id counts as loaded. Runs on
// the calling thread (the main thread when a recording starts). Loads run one at a time: a caller that finds
// another load running waits for it and then sees its model.
CommandResult<void> ensure_model_loaded(const AppHandle& app, AppState& state);

// The command "load_model" (argument "modelId"): loads that catalogue model on a blocking worker and makes it the
// loaded one, unless it is loaded already. Logs nothing and emits nothing.
CommandResult<void> load_model(const AppHandle& app, AppState& state, const std::string& model_id);

// The start-up preload: a task on the runtime that waits for one blocking worker loading the active model.
// Nobody waits for it; a failure is only logged ("[setup] model preload failed: ..."). `app` must outlive it.
void start_model_preload(const AppHandle& app);

} // namespace commands::recording
