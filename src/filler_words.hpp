#pragma once
// Removal of spoken filler sounds ("um", "uh", ...) from a transcript.

#include <string>
#include <string_view>

namespace filler_words {

// Drops every word without a letter or digit and every filler word (compared by its core: the word without
// leading and trailing non-alphanumeric characters, lower-cased), folds ", ," into ",", joins the rest with one
// blank and upper-cases the first character.
std::string remove_filler_words(std::string_view text);

} // namespace filler_words
