#pragma once
// The shell's internals shared by its source files.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "json_io.hpp"
#include "shell/command.hpp"
#include "shell/shell.hpp"
#include "shell/webkit_ptr.hpp"
#include "shell/window.hpp"

namespace shell {

// Runs `handle` for one page message, on the main thread, with a responder that answers the page through
// the message's reply exactly once, from any thread. A responder dropped without an answer rejects the call, so that no
// page waits forever.
void handle_with_reply(WebKitUserMessage* message, const std::function<void(const Responder&)>& handle);

// Each window's messages in the order they arrived. A large one is read on a thread of its own, so that the
// main loop goes on answering meanwhile; the same window's messages after it wait for it, so that a page's calls
// run in the order it made them. Main thread only.
struct Inbox {
    struct Message {
        std::string window;                      // the calling window's label
        std::string page;                        // its address when it called
        std::shared_ptr<const std::string> text; // shared with the thread that reads it, if one does
        Responder respond;
        bool reading = false;                                   // on a thread of its own
        std::optional<json_io::JsonResult<json_io::Json>> read; // set once the text has been read
    };
    struct Queue {
        std::deque<std::shared_ptr<Message>> messages;
        bool routing = false; // a route in progress takes the messages that become ready meanwhile
    };
    std::map<std::string, Queue, std::less<>> queues; // by window label
};

struct App::Impl {
    App& app;
    // Declared before the windows so that it is released after them: every view holds it.
    glib::Object<WebKitWebContext> web_context;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows; // by label

    explicit Impl(App& owner) : app(owner) {}
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // A thread reading a large message holds it weakly: the message goes with its queue, and so with us.
    Inbox inbox;

    // Takes one message of a page and routes it in its turn.
    void receive(const Window& from, std::string text, const Responder& respond);
    // Routes the messages at the front of a window's queue that have been read.
    void route_ready(const std::string& window);
    // Routes one message: checks it against the grants, then runs it.
    void route(const Inbox::Message& message, json_io::Json& body);
    void destroy_window(const std::string& label);
};

} // namespace shell
