#pragma once
// The shell's internals shared by its source files.

#include <map>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/command.hpp"
#include "shell/shell.hpp"
#include "shell/webkit_ptr.hpp"
#include "shell/window.hpp"

namespace shell {

// A responder that answers the page through `reply`, on the main thread, exactly once. A responder dropped
// without an answer rejects the call, so that no page waits forever.
Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* context);

struct App::Impl {
    App& app;
    // Declared before the windows so that it is released after them: every view holds it.
    glib::Object<WebKitWebContext> web_context;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows; // by label
    // Declared after the windows, so that it stops before they go.
    glib::Source automation_repaint;

    explicit Impl(App& owner) : app(owner) {}
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Routes one message of a page: checks it against the grants, then runs it.
    void handle_message(Window& from, const std::string& text, const Responder& respond);
    void destroy_window(const std::string& label);
    // Once an automation session starts, repaints every page every `automation_repaint_ms`.
    void start_automation_repaint();
};

} // namespace shell
