#pragma once
// The dictionary commands and the history edit of the command surface.

#include <cstdint>
#include <string>
#include <vector>

#include "app_handle.hpp"
#include "errors.hpp"
#include "state.hpp"
#include "vocabulary.hpp"

namespace commands::vocabulary {

Result<DictationVocab> get_vocabulary(const AppHandle& app);
Result<DictationVocab> save_vocabulary(const AppHandle& app, const std::vector<std::string>& terms);
Result<DictationVocab> add_vocabulary_terms(const AppHandle& app, const std::vector<std::string>& terms);
Result<DictationVocab> remove_vocabulary_term(const AppHandle& app, const std::string& term);

// Replaces the text of the oldest history entry with this timestamp and saves the history.
// "Transcription entry not found" when none has it; then nothing changes.
Result<void> update_transcription_entry(AppState& state, const AppHandle& app, std::uint64_t timestamp_ms,
                                        const std::string& text);

} // namespace commands::vocabulary
