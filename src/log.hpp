#pragma once
// Diagnostics: single lines on standard error, each starting with the component's bracketed tag.
// Dictated text never goes through here: log its length, not its words.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace logging {

inline void write_line(std::string_view tag, std::string_view message) {
    std::string line = fmt::format("[{}] {}\n", tag, message);
    std::fwrite(line.data(), 1, line.size(), stderr); // one write, so lines from threads never interleave
}

template <typename... Args> void line(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) {
    write_line(tag, fmt::format(format, std::forward<Args>(args)...));
}

// An optional value as the start-up lines show it: "Some(\"value\")" or "None".
inline std::string optional_for_log(const std::optional<std::string>& value) {
    return value ? fmt::format("Some({:?})", *value) : std::string("None");
}

} // namespace logging
