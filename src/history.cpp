/*
 * Loads, saves and edits the transcription history, a JSON array on disk that AppState mirrors in
 * memory. Edits go through change_history, which takes the file's lock, changes a copy of the
 * list, writes that copy and only then sets it in memory; append_entry and update_entry_text just
 * supply the change. load_history and save_history take the same lock but work without AppState,
 * so putting a loaded list into memory is left to the caller.
 */
#include "history.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "models/paths.hpp"
#include "stored_file.hpp"

namespace history {
namespace fs = std::filesystem;
using json_io::Json;

namespace {

constexpr std::string_view log_tag = "history";

// Trims from the front because the oldest entries come first: 53 entries lose the first three. The
// size test is needed, since stepping back 50 from the end of a shorter list would leave its
// range.
void keep_newest(std::vector<TranscriptionEntry>& entries) {
    if (entries.size() > max_entries) {
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(max_entries));
    }
}

// All or nothing: one element that cannot be read fails the whole parse, so the caller never gets
// a list with silent gaps.
json_io::JsonResult<std::vector<TranscriptionEntry>> parse_entries(std::string_view text) {
    auto value = json_io::parse(text);
    if (!value) {
        return tl::unexpected(value.error());
    }
    if (!value->is_array()) {
        return tl::unexpected(json_io::invalid_type(*value, "a sequence"));
    }
    std::vector<TranscriptionEntry> entries;
    entries.reserve(value->size());
    for (const auto& element : *value) {
        auto entry = state::entry_from_json(element);
        if (!entry) {
            return tl::unexpected(entry.error());
        }
        entries.push_back(std::move(*entry));
    }
    return entries;
}

// Writes under the file's lock, which the caller holds. A file that could not be parsed is kept aside first:
// the history in memory started empty because of it, and writing would erase what it holds.
Result<void> store(const fs::path& path, const std::vector<TranscriptionEntry>& entries) {
    // The predicate is the same parse that load_history uses, so a file that loaded as an empty
    // list for being malformed is also the one judged unusable here. An error from this step stops
    // the store before anything is written.
    auto aside = stored_file::set_aside_if_unusable(
        path, log_tag, [](std::string_view text) { return parse_entries(text).has_value(); });
    if (!aside) {
        return aside;
    }
    Json array = Json::array();
    for (const auto& entry : entries) {
        array.push_back(state::to_json(entry));
    }
    return stored_file::write_json(path, array);
}

} // namespace

Result<fs::path> history_path(const AppHandle& app) {
    return models::paths::app_data_dir(app).map([](const fs::path& dir) { return dir / "transcription_history.json"; });
}

Result<std::vector<TranscriptionEntry>> load_history(const AppHandle& app) {
    auto path = history_path(app);
    if (!path) {
        return tl::unexpected(path.error());
    }
    // Held until the function returns, so the read cannot overlap a write made through the
    // functions here.
    std::lock_guard guard(stored_file::lock_for(*path));
    auto text = stored_file::read_text(*path);
    if (!text) {
        return tl::unexpected(text.error());
    }
    // Two layers are told apart: the outer result is a failed read, the inner optional a file that
    // is not there, which is no error.
    if (!*text) {
        return std::vector<TranscriptionEntry>{};
    }
    auto entries = parse_entries(**text);
    // The parse error is dropped and the file left alone; the next store decides what becomes of
    // it.
    if (!entries) {
        return std::vector<TranscriptionEntry>{};
    }
    keep_newest(*entries);
    return std::move(*entries);
}

Result<void> save_history(const AppHandle& app, const std::vector<TranscriptionEntry>& entries) {
    auto path = history_path(app);
    if (!path) {
        return tl::unexpected(path.error());
    }
    std::lock_guard guard(stored_file::lock_for(*path));
    return store(*path, entries);
}

// The change runs while the file's lock is held, so a load or save on another thread waits until
// it is done.
Result<bool> change_history(const AppHandle& app, AppState& state,
                            const std::function<bool(std::vector<TranscriptionEntry>&)>& change) {
    auto path = history_path(app);
    if (!path) {
        return tl::unexpected(path.error());
    }
    // Every writer holds the file's lock, so nothing changes the list between the copy and the store.
    std::lock_guard guard(stored_file::lock_for(*path));
    auto list = state.history.get();
    // Only the copy was handed out, so edits made by a change that then returns false are lost,
    // and neither file nor memory sees them.
    if (!change(list)) {
        return false;
    }
    // map runs the lambda only after a successful write; a failure skips the set and is returned
    // as it is. The list can be moved there because store has finished reading it.
    return store(*path, list).map([&] {
        state.history.set(std::move(list));
        return true;
    });
}

Result<void> append_entry(const AppHandle& app, AppState& state, TranscriptionEntry entry) {
    return change_history(app, state,
                          [&](std::vector<TranscriptionEntry>& list) {
                              // Moving out of the captured entry relies on change_history calling
                              // the change no more than once.
                              list.push_back(std::move(entry));
                              // Trimming after the push lets a full list take the new entry: 50
                              // become 51, then the oldest goes.
                              keep_newest(list);
                              return true;
                          })
        .map([](bool) {});
}

Result<bool> update_entry_text(const AppHandle& app, AppState& state, std::uint64_t timestamp_ms,
                               const std::string& text) {
    return change_history(app, state, [&](std::vector<TranscriptionEntry>& list) {
        const auto found = std::find_if(list.begin(), list.end(),
                                        [&](const TranscriptionEntry& e) { return e.timestamp_ms == timestamp_ms; });
        if (found == list.end()) {
            return false;
        }
        found->text = text;
        return true;
    });
}

} // namespace history
