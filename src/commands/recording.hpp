#pragma once
// Recording control: one dictation from the start of a recording to the pasted text, with the model loading it
// relies on and the bridge that brings the paste to the main thread.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_handle.hpp"
#include "errors.hpp"
#include "json_io.hpp"
#include "state.hpp"

namespace commands::recording {

// The outcome of one stop; also the payload of "transcription:complete".
struct StopRecordingResult {
    std::string transcript; // the cleaned transcript; empty when nothing was transcribed
    bool pasted = false;    // put on the clipboard and the paste keystroke sent
    bool filtered = false;  // ended without pasting: too short, silent, or rejected
    // A pasted text that the history or the usage statistics could not store: which, and why, in plain words.
    std::optional<std::string> save_error = std::nullopt;
    bool operator==(const StopRecordingResult&) const = default;
};

json_io::Json to_json(const StopRecordingResult& result);

// ---- one dictation (recording.cpp)

// What a start remembers from the moment it was requested; see AppState::stops.
std::uint64_t start_ticket(const AppState& state);

// Starts a recording on the main thread: the model, the Microphone permission, the configured microphone and its
// stream, then the recording flag. A start requested before a stop that has run since changes nothing.
Result<void> recording_start(const AppHandle& app, AppState& state, std::uint64_t ticket);
Result<void> recording_start(const AppHandle& app, AppState& state);

// Stops the recording and carries its samples through transcription, clean-up, paste, history and usage. Runs as
// a task of the runtime; "transcription:complete" follows every stop that ends without an error.
Result<StopRecordingResult> recording_stop(const AppHandle& app, AppState& state);
Result<StopRecordingResult> recording_stop_inner(const AppHandle& app, AppState& state);

// Ends the recording of a hotkey hold that turned out to be a shortcut: its samples are dropped unheard, nothing
// is pasted, saved or counted, and "transcription:complete" tells the pages it ended without text. A start still
// on its way is kept from starting.
StopRecordingResult recording_cancel(const AppHandle& app, AppState& state);

// The commands "start_recording", "stop_recording" and "get_transcription_history".
Result<void> start_recording(const AppHandle& app, AppState& state);
Result<StopRecordingResult> stop_recording(const AppHandle& app, AppState& state);
std::vector<TranscriptionEntry> get_transcription_history(AppState& state);

// ---- model loading (model_loading.cpp)

// Loads the settings' active model when no model is loaded; a loaded model of any id counts as loaded. Runs on
// the calling thread (the main thread when a recording starts). Loads run one at a time: a caller that finds
// another load running waits for it and then sees its model.
Result<void> ensure_model_loaded(const AppHandle& app, AppState& state);

// The command "load_model" (argument "modelId"): loads that catalogue model on the calling thread (the command
// runs on a thread of its own) and makes it the loaded one, unless it is loaded already. Logs nothing and emits
// nothing.
Result<void> load_model(const AppHandle& app, AppState& state, const std::string& model_id);

// The start-up preload: loads the active model on a thread of its own.
// Nobody waits for it; a failure is only logged ("[setup] model preload failed: ..."). `app` must outlive it.
void start_model_preload(const AppHandle& app);

// ---- the paste (paste_on_main_thread.cpp)

// Writes `text` to the clipboard and pastes it, the clipboard write and the keystroke on the main thread, blocking
// the calling thread until the keystroke has been sent. The main loop runs between the two (the wait for the
// hotkey's release happens on the calling thread), so the target's request for the text is answered. Uses the
// platform::Desktop registered as managed state. Must not run on the main thread, which would wait for itself:
// that call fails at once.
Result<void> paste_on_main_thread(const AppHandle& app, const std::string& text);

} // namespace commands::recording
