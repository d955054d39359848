#include "vocabulary.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <type_traits>

#include <fmt/format.h>

#include "models/paths.hpp"
#include "stored_file.hpp"
#include "text_unicode.hpp"

namespace vocabulary {
namespace fs = std::filesystem;
using json_io::Json;
using json_io::JsonResult;

namespace {

constexpr std::string_view log_tag = "vocabulary";

AppError limit_error() {
    return AppError::settings(
        fmt::format("Dictionary supports up to {} words. Remove some before adding more.", max_terms));
}

// The form in which a term is compared and stored: trimmed, every line feed a space.
std::string clean_term(std::string_view term) {
    std::string out(text_unicode::trim(term));
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// "terms": an array of strings.
JsonResult<std::vector<std::string>> read_terms(const Json& value) {
    if (!value.is_array()) {
        return tl::unexpected(json_io::invalid_type(value, "a sequence"));
    }
    std::vector<std::string> terms;
    for (const auto& element : value) {
        auto term = json_io::read_string(element);
        if (!term) {
            return tl::unexpected(term.error());
        }
        terms.push_back(std::move(*term));
    }
    return terms;
}

JsonResult<DictationVocab> parse_vocab(std::string_view text) {
    return json_io::parse(text).and_then(from_json);
}

// What the file holds, normalised but not capped. An absent or unparsable file holds nothing, and so does a
// file of ours whose bytes cannot be text (not UTF-8, too large): the next write keeps it aside.
Result<DictationVocab> load(const fs::path& path) {
    auto text = stored_file::read_text(path);
    if (!text) {
        if (stored_file::is_regular_file(path)) {
            return DictationVocab{};
        }
        return tl::unexpected(text.error());
    }
    if (!*text) {
        return DictationVocab{};
    }
    auto parsed = parse_vocab(**text);
    return parsed ? parsed->normalize() : DictationVocab{};
}

// Writes an already normalised record. A file that could not be parsed is kept aside rather than replaced.
Result<void> store(const fs::path& path, const DictationVocab& normalized) {
    if (normalized.terms.size() > max_terms) {
        return tl::unexpected(limit_error());
    }
    auto aside = stored_file::set_aside_if_unusable(
        path, log_tag, [](std::string_view text) { return parse_vocab(text).has_value(); });
    if (!aside) {
        return aside;
    }
    return stored_file::write_json(path, to_json(normalized));
}

// The stored dictionary capped at the limit; a file over the limit is rewritten with the terms that stay.
Result<DictationVocab> load_capped(const fs::path& path) {
    auto vocab = load(path);
    if (!vocab || vocab->terms.size() <= max_terms) {
        return vocab;
    }
    vocab->terms.resize(max_terms);
    if (auto written = store(path, *vocab); !written) {
        return tl::unexpected(written.error());
    }
    return vocab;
}

// Whether the terms normalise to at most max_terms; stops at the first one past it, so that a huge list from a
// page is refused without being sorted.
bool within_limit(const std::vector<std::string>& terms) {
    std::set<std::string> keys;
    for (const auto& raw : terms) {
        const std::string term = clean_term(raw);
        if (!term.empty() && keys.insert(text_unicode::to_lower(term)).second && keys.size() > max_terms) {
            return false;
        }
    }
    return true;
}

// Runs one read-change-write cycle on the dictionary file under its lock.
template <typename F>
auto with_vocab_file(const AppHandle& app, F&& cycle) -> std::invoke_result_t<F, const fs::path&> {
    auto path = models::paths::vocab_path(app);
    if (!path) {
        return tl::unexpected(path.error());
    }
    std::lock_guard guard(stored_file::lock_for(*path));
    return std::forward<F>(cycle)(*path);
}

} // namespace

DictationVocab DictationVocab::normalize() const {
    struct Keyed {
        std::string key;
        std::string term;
    };
    std::vector<Keyed> kept;
    // The keys seen so far: a long list from a page costs n log n, not a scan of everything kept per term.
    std::set<std::string> seen;
    for (const auto& raw : terms) {
        std::string term = clean_term(raw);
        if (term.empty()) {
            continue;
        }
        std::string key = text_unicode::to_lower(term);
        if (!seen.insert(key).second) {
            continue;
        }
        kept.push_back({std::move(key), std::move(term)});
    }
    // The keys differ pairwise, so no two compare equal here.
    std::sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    DictationVocab out;
    for (auto& k : kept) {
        out.terms.push_back(std::move(k.term));
    }
    return out;
}

Json to_json(const DictationVocab& vocab) {
    Json out = Json::object();
    out["terms"] = Json::array();
    for (const auto& term : vocab.terms) {
        out["terms"].push_back(term);
    }
    return out;
}

JsonResult<DictationVocab> from_json(const Json& value) {
    if (auto object = json_io::require_object(value, "struct DictationVocab"); !object) {
        return tl::unexpected(object.error());
    }
    DictationVocab vocab;
    return json_io::Fields(value).required("terms", vocab.terms, read_terms).finish(vocab);
}

Result<DictationVocab> read_vocab(const AppHandle& app) {
    return with_vocab_file(app, load_capped);
}

Result<void> write_vocab(const AppHandle& app, const DictationVocab& vocab) {
    return with_vocab_file(app, [&](const fs::path& path) { return store(path, vocab.normalize()); });
}

Result<DictationVocab> save_terms(const AppHandle& app, const std::vector<std::string>& terms) {
    if (!within_limit(terms)) {
        return tl::unexpected(limit_error());
    }
    auto normalized = DictationVocab{terms}.normalize();
    return with_vocab_file(app, [&](const fs::path& path) -> Result<DictationVocab> {
        return store(path, normalized).map([&] { return std::move(normalized); });
    });
}

Result<DictationVocab> add_terms(const AppHandle& app, const std::vector<std::string>& terms) {
    return with_vocab_file(app, [&](const fs::path& path) -> Result<DictationVocab> {
        auto current = load_capped(path);
        if (!current) {
            return current;
        }
        std::vector<std::string> list = std::move(current->terms);
        for (const auto& raw : terms) {
            std::string term = clean_term(raw);
            if (term.empty() || std::any_of(list.begin(), list.end(), [&](const std::string& listed) {
                    return text_unicode::ascii_iequal(listed, term);
                })) {
                continue;
            }
            if (list.size() >= max_terms) {
                return tl::unexpected(limit_error());
            }
            list.push_back(std::move(term));
        }
        // Normalising also drops terms that differ from a listed one only in the case of non-ASCII letters, so
        // the answer is exactly what the file holds.
        auto stored = DictationVocab{std::move(list)}.normalize();
        return store(path, stored).map([&] { return std::move(stored); });
    });
}

Result<DictationVocab> remove_term(const AppHandle& app, const std::string& term) {
    return with_vocab_file(app, [&](const fs::path& path) -> Result<DictationVocab> {
        auto current = load_capped(path);
        if (!current) {
            return current;
        }
        const std::string key = text_unicode::to_lower(term);
        std::erase_if(current->terms, [&](const std::string& listed) { return text_unicode::to_lower(listed) == key; });
        return store(path, *current).map([&] { return std::move(*current); });
    });
}

} // namespace vocabulary
