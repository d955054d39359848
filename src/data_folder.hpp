#pragma once
// Whether the data folder can hold what the user makes, and why not in words a user reads: at start the main
// window names a folder that cannot be made or written, and a dictation that was pasted but not stored says why.

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "errors.hpp"
#include "json_io.hpp"

namespace data_folder {

// A data folder that cannot be used: the folder (empty when none is known) and what is wrong with it, a phrase
// that follows the folder's name ("is on a read-only disk", "cannot be made: /x is a file").
struct Problem {
    std::string folder;
    std::string reason;
    bool operator==(const Problem&) const = default;
};

// Makes the folder when it is missing (0700) and writes a small unnamed file into it, which is dropped at once.
// Nothing when that worked. `dir` is the data folder as resolved, or why none is known.
std::optional<Problem> check(const tl::expected<std::filesystem::path, std::string>& dir);

// {"folder", "reason"}, or null when there is no problem: the answer of "get_data_folder_problem".
json_io::Json to_json(const std::optional<Problem>& problem);

// Why a stored file could not be written, in plain words: "no space is left on the disk", "the disk is
// read-only", "permission was denied"; the system's own words for other failures.
std::string reason_words(const AppError& error);

} // namespace data_folder
