#pragma once
// Spoken line breaks and the e-mail layout of a transcript: greeting line, body paragraphs, thanks line and
// closing with the signer, separated by blank lines. Pure text functions; every input yields a text.

#include <optional>
#include <string>
#include <string_view>

namespace email_format {

// The spoken breaks, then the e-mail layout when the mode is "email"; other modes keep the text otherwise
// byte for byte.
std::string maybe_format_transcript(std::string_view mode, std::string_view text);

// Whole-word "new paragraph" becomes "\n\n", then whole-word "new line" becomes "\n", ignoring ASCII case.
// The blanks and punctuation around a phrase stay.
std::string expand_spoken_breaks(std::string_view text);

// The transcript after the spoken breaks, laid out as a short e-mail.
std::string format_email(std::string_view text);

// Paragraphs at blank lines; the lines of a paragraph joined with one blank; leading marks and empty lines gone.
std::string soften_newlines(std::string_view text);
std::string capitalize_first(std::string_view text);
// Each word with its first character upper-cased and the others lower-cased, joined with one blank.
std::string capitalize_name(std::string_view text);
std::string collapse_spaces(std::string_view text);
// The byte position of the last whole-word occurrence of `phrase` (ASCII case ignored), overlaps included.
std::optional<std::size_t> find_last_phrase(std::string_view text, std::string_view phrase);
// Removes a final " thank you and", " thanks and" or " and" (ASCII case ignored) and trims what is left.
std::string strip_closing_connector(std::string_view text);
// Two to twenty bytes lower-cased, letters and apostrophes only, and not a word that is never a name.
bool looks_like_greeting_name(std::string_view word);

} // namespace email_format
