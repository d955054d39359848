#pragma once
// Dictation modes and the recogniser's initial prompt: a sample text in the mode's style, then the user's words.

#include <string>
#include <string_view>
#include <vector>

namespace prompts {

// The eight modes are "general", "dictation", "email", "slack", "code", "legal", "finance" and "medical".
// The stored value may also be an onboarding use case ("writing", "chat", "coding"). Exact, case-sensitive
// comparison; anything else, the empty text included, is "general".
std::string_view normalize_mode(std::string_view mode);

// The mode's sample text in that mode's style.
std::string_view sample_text(std::string_view mode);

// The sample text alone without terms; otherwise the sample, " Important words: ", the first 30 terms joined
// with ", ", and ".". Terms are used as given, except that NUL characters are dropped: the recogniser takes the
// prompt as a C string, which a NUL would cut short.
std::string build_initial_prompt(std::string_view mode, const std::vector<std::string>& terms);

} // namespace prompts
