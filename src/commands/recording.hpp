#pragma once
// Recording control: one dictation from the start of a recording to the pasted text, with the model loading it
// relies on and the bridge that brings the paste to the main thread.

#include <string>
#include <vector>

#include "app_handle.hpp"
#include "errors.hpp"
#include "json_io.hpp"
#include "state.hpp"

namespace commands::recording {

// ---- model loading (model_loading.cpp)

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

// ---- the paste (paste_on_main_thread.cpp)

// Writes `text` to the clipboard and pastes it on the main thread, blocking the calling thread until that is
// done. Uses the platform::Desktop registered as managed state. Must not run on the main thread, which would
// wait for itself: that call fails at once.
CommandResult<void> paste_on_main_thread(const AppHandle& app, std::string text);

} // namespace commands::recording
