/*
 * Passes the dictionary commands and the history edit on to ::vocabulary and history, keeping each
 * AppError as it is for the caller to render. The history edit alone adds a step, turning a
 * missing entry into an error.
 */
#include "commands/vocabulary_commands.hpp"

#include "history.hpp"

namespace commands::vocabulary {

Result<DictationVocab> get_vocabulary(const AppHandle& app) {
    return ::vocabulary::read_vocab(app);
}

Result<DictationVocab> save_vocabulary(const AppHandle& app, const std::vector<std::string>& terms) {
    return ::vocabulary::save_terms(app, terms);
}

Result<DictationVocab> add_vocabulary_terms(const AppHandle& app, const std::vector<std::string>& terms) {
    return ::vocabulary::add_terms(app, terms);
}

Result<DictationVocab> remove_vocabulary_term(const AppHandle& app, const std::string& term) {
    return ::vocabulary::remove_term(app, term);
}

Result<void> update_transcription_entry(AppState& state, const AppHandle& app, std::uint64_t timestamp_ms,
                                        const std::string& text) {
    // The result has two layers: an error is passed on, while a successful false means that
    // nothing matched and becomes a message error.
    auto found = history::update_entry_text(app, state, timestamp_ms, text);
    if (!found) {
        return unexpected(found.error());
    }
    if (!*found) {
        return unexpected(AppError::message("Transcription entry not found"));
    }
    return {};
}

} // namespace commands::vocabulary
