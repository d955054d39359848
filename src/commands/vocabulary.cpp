/*
 * Passes the dictionary commands and the history edit on to ::vocabulary and history. The results
 * come back with their values untouched, while an AppError is flattened to its display() text, the
 * error form that CommandResult carries.
 */
#include "commands/vocabulary.hpp"

#include "history.hpp"

namespace commands::vocabulary {
namespace {

// Takes the result by value and moves it through, so a success keeps its value and only an error
// is converted.
template <typename T> CommandResult<T> as_command(Result<T> result) {
    return std::move(result).map_error([](const AppError& e) { return e.display(); });
}

} // namespace

CommandResult<DictationVocab> get_vocabulary(const AppHandle& app) {
    return as_command(::vocabulary::read_vocab(app));
}

CommandResult<DictationVocab> save_vocabulary(const AppHandle& app, const std::vector<std::string>& terms) {
    return as_command(::vocabulary::save_terms(app, terms));
}

CommandResult<DictationVocab> add_vocabulary_terms(const AppHandle& app, const std::vector<std::string>& terms) {
    return as_command(::vocabulary::add_terms(app, terms));
}

CommandResult<DictationVocab> remove_vocabulary_term(const AppHandle& app, const std::string& term) {
    return as_command(::vocabulary::remove_term(app, term));
}

CommandResult<void> update_transcription_entry(AppState& state, const AppHandle& app, std::uint64_t timestamp_ms,
                                               const std::string& text) {
    // This can fail in two ways: the update itself reports an error, or it succeeds with false
    // because no entry matched the timestamp.
    auto found = as_command(history::update_entry_text(app, state, timestamp_ms, text));
    if (!found) {
        return tl::unexpected(found.error());
    }
    if (!*found) {
        return tl::unexpected(std::string("Transcription entry not found"));
    }
    return {};
}

} // namespace commands::vocabulary
