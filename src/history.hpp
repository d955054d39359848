#pragma once
// The transcription history file "transcription_history.json": a copy of AppState's history (oldest first, at
// most 50 entries) written whole after every change.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app_handle.hpp"
#include "errors.hpp"
#include "state.hpp"

namespace history {

inline constexpr std::size_t max_entries = 50;

// The data directory joined with "transcription_history.json"; `Settings` "app data dir: <why>" otherwise.
Result<std::filesystem::path> history_path(const AppHandle& app);

// The stored entries, the newest 50 when there are more (the file stays as it is). A missing file or one that
// cannot be parsed gives an empty list; bytes that cannot be read are an `Io` error.
Result<std::vector<TranscriptionEntry>> load_history(const AppHandle& app);

// Writes exactly `entries`. Writers of AppState's history use change_history instead, which orders the saves.
Result<void> save_history(const AppHandle& app, const std::vector<TranscriptionEntry>& entries);

// Runs `change` on a copy of AppState's history and writes the changed copy; memory takes it only once the file
// has. The file's lock is held from before the change until the write ends, so saves land in the order of the
// changes and History never lists what the file lacks. Lock order: the file's lock, then the history's.
// Returns whether anything changed; a failed save returns the error and leaves memory as it was.
Result<bool> change_history(const AppHandle& app, AppState& state,
                            const std::function<bool(std::vector<TranscriptionEntry>&)>& change);

// The stop path of a dictation: appends a pasted transcription, keeps the newest 50 and saves.
Result<void> append_entry(const AppHandle& app, AppState& state, TranscriptionEntry entry);

// Replaces the text of the oldest entry with this timestamp, unchanged. False (nothing written) when none has it.
Result<bool> update_entry_text(const AppHandle& app, AppState& state, std::uint64_t timestamp_ms,
                               const std::string& text);

} // namespace history
