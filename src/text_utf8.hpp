#pragma once
// UTF-8 validation and repair for text that crosses from the outside (files, the recogniser, the sound server).

#include <string>
#include <string_view>

namespace text_utf8 {

bool is_valid(std::string_view bytes);

// Each maximal invalid subsequence becomes U+FFFD, as a lossy decoder does.
std::string make_valid(std::string_view bytes);

} // namespace text_utf8
