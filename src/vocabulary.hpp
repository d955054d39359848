#pragma once
// The personal dictionary: at most 30 words or phrases that prime the recogniser, kept in "dictation_vocab.json".
// There is no copy in memory: every operation starts from the file, and every change rewrites it whole under
// the file's lock.

#include <cstddef>
#include <string>
#include <vector>

#include "app_handle.hpp"
#include "errors.hpp"
#include "json_io.hpp"

namespace vocabulary {

inline constexpr std::size_t max_terms = 30;

struct DictationVocab {
    std::vector<std::string> terms;

    // Each term trimmed of White_Space with line feeds turned into spaces; empty terms and later terms with the
    // same lower-case form dropped; then sorted stably by lower-case form (bytes). Does not apply the limit.
    DictationVocab normalize() const;

    bool operator==(const DictationVocab&) const = default;
};

// {"terms": [...]}, the file's content and the commands' answer.
json_io::Json to_json(const DictationVocab& vocab);
// "terms" required, an array of strings; other keys ignored.
json_io::JsonResult<DictationVocab> from_json(const json_io::Json& value);

// The stored dictionary, normalised. A missing file or one that cannot be parsed reads as empty; bytes that
// cannot be read are an `Io` error. More than 30 terms keep the first 30, which are written back.
Result<DictationVocab> read_vocab(const AppHandle& app);

// Writes the normalised record; more than 30 terms are a `Settings` error and nothing is written.
Result<void> write_vocab(const AppHandle& app, const DictationVocab& vocab);

// Replaces the dictionary with the normalised list and returns it as stored.
Result<DictationVocab> save_terms(const AppHandle& app, const std::vector<std::string>& terms);

// Adds the terms that are not listed yet (compared with ASCII letters folded); one term too many fails the
// whole call and nothing is written. Returns the dictionary as stored.
Result<DictationVocab> add_terms(const AppHandle& app, const std::vector<std::string>& terms);

// Removes every term whose lower-case form equals that of `term` (taken untrimmed) and returns the rest.
Result<DictationVocab> remove_term(const AppHandle& app, const std::string& term);

} // namespace vocabulary

using vocabulary::DictationVocab;
