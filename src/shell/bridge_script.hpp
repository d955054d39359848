#pragma once
// The script injected into every page at document start, before the page's own scripts: the only bridge
// between a page and the core (window.__QUILLORBANT__).

#include <string>
#include <string_view>

namespace shell {

// A window operation's key ("window:show") travels from the page without this prefix ("show").
inline constexpr std::string_view window_op_prefix = "window:";

// The bridge for the window `label`. The label and the window operations go in as JSON literals.
std::string bridge_script(std::string_view label);

} // namespace shell
