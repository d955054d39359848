#pragma once
// What the program and its page extension (page_extension/extension.cpp, loaded into the web process) say to
// each other. A page's bridge posts each message as JSON text on window.__QUILLORBANT_CHANNEL__; the extension
// sends it to the page's view, which answers with the envelope text. Events go the other way, to the bridge's
// window.__QUILLORBANT_DELIVER__. WebKit's user messages carry plain GVariant strings, so the program reads the
// pages without a JavaScript engine of its own.

namespace shell::page_channel {

// Page to view: one message of the bridge ("s", its JSON text); the reply ("s") is the envelope.
inline constexpr const char* call = "quillorbant:call";
inline constexpr const char* reply = "quillorbant:reply";
// View to page, no reply: an event ("(ss)": name, payload JSON) and a notification of the page's own window
// ("(ss)": "moved" or "focus", payload JSON).
inline constexpr const char* event = "quillorbant:event";
inline constexpr const char* window = "quillorbant:window";

// The page's globals on either side of the channel.
inline constexpr const char* channel_global = "__QUILLORBANT_CHANNEL__";
inline constexpr const char* deliver_global = "__QUILLORBANT_DELIVER__";

} // namespace shell::page_channel
