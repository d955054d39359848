#pragma once
// The shell's internals shared by its source files.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/command.hpp"
#include "shell/shell.hpp"
#include "shell/webkit_ptr.hpp"
#include "shell/window.hpp"

namespace shell {

// Runs `handle` for one page message, on the main thread, with a responder that answers the page through
// `reply` exactly once, from any thread. A responder dropped without an answer rejects the call, so that no page
// waits forever.
void handle_with_reply(WebKitScriptMessageReply* reply, const std::function<void(const Responder&)>& handle);

struct App::Impl {
    App& app;
    // Declared before the windows so that it is released after them: every view holds it.
    glib::Object<WebKitWebContext> web_context;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows; // by label

    explicit Impl(App& owner) : app(owner) {}
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Routes one message of a page: checks it against the grants, then runs it.
    void handle_message(Window& from, const std::string& text, const Responder& respond);
    void destroy_window(const std::string& label);
};

} // namespace shell
