#pragma once
// A small window definition for shell tests that make their own application context.

#include <array>
#include <string>

#include "config/app_context.hpp"

namespace test_support {

// A 320×240 window labelled (and titled) `label`, showing index.html at (x, 0).
inline app_context::WindowDefinition window_definition(std::string label, int x) {
    app_context::WindowDefinition d;
    d.label = std::move(label);
    d.title = d.label;
    d.url = "index.html";
    d.width = 320;
    d.height = 240;
    d.position = std::array<int, 2>{x, 0};
    return d;
}

} // namespace test_support
