#pragma once
// The script injected into every page at document start, before the page's own scripts: the only bridge
// between a page and the core (window.__QUILLORBANT__).

#include <string>
#include <string_view>

namespace shell {

// Name of the script-message handler the bridge posts to.
inline constexpr std::string_view message_handler_name = "quillorbant";

// A window operation's key ("window:show") travels from the page without this prefix ("show").
inline constexpr std::string_view window_op_prefix = "window:";

// The bridge for the window `label`. The label and the window operations go in as JSON literals.
std::string bridge_script(std::string_view label);

// Bodies run through webkit_web_view_call_async_javascript_function; their inputs arrive as arguments.
// `event` (a string) and `payload` (JSON text).
inline constexpr std::string_view deliver_event_body =
    "const b = window.__QUILLORBANT_DELIVER__; if (b) b.event(event, payload); return null;";
// `kind` ("moved" or "focus") and `payload` (JSON text): a notification of the page's own window.
inline constexpr std::string_view deliver_window_body =
    "const b = window.__QUILLORBANT_DELIVER__; if (b) b.window(kind, payload); return null;";

} // namespace shell
