#pragma once
// What the recogniser produces on silence and noise: segment clean-up and the filters that keep a transcript
// from being pasted.

#include <optional>
#include <string>
#include <string_view>

namespace hallucination {

// One segment's text without dot-only words, trailing ellipses and filler words; nothing when nothing is left.
std::optional<std::string> clean_segment(std::string_view segment);

// A stock phrase of silence ("thank you", "[blank_audio]", ...) or fewer than three bytes once lower-cased,
// stripped of ! " ' , . ? and with its white space collapsed.
bool is_hallucination(std::string_view text);

// More words than eight per second of recording allows, and never fewer than 40 allowed.
bool is_implausibly_long(std::string_view text, double seconds);

} // namespace hallucination
