#pragma once
// A benchmark's short run: QUILLORBANT_BENCH_SHORT=1 (set by scripts/bench-smoke) asks for fewer rounds and
// shorter windows, so that CI sees each benchmark still builds, runs and prints its figures. No figure of a
// short run means anything.

#include <cstdlib>
#include <string_view>

namespace bench {

inline bool short_run() {
    const char* value = std::getenv("QUILLORBANT_BENCH_SHORT");
    return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

// `full` in a measuring run, `brief` in a short one.
template <typename T> T full_or_short(T full, T brief) {
    return short_run() ? brief : full;
}

} // namespace bench
