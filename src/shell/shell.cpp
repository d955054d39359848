#include "shell/shell.hpp"

#include <atomic>
#include <cmath>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_dir.hpp"
#include "log.hpp"
#include "shell/access.hpp"
#include "shell/bridge_script.hpp"
#include "shell/exit.hpp"
#include "shell/page_channel.hpp"
#include "shell/page_extension.hpp"
#include "shell/quit.hpp"
#include "shell/scheme.hpp"
#include "shell/shell_impl.hpp"
#include "shell/webkit_ptr.hpp"

namespace shell {
using json_io::Json;

namespace {

std::string reply_text(const Reply& reply) {
    Json envelope = reply ? Json{{"ok", true}, {"value", *reply}} : Json{{"ok", false}, {"error", reply.error()}};
    return json_io::dump_compact(envelope);
}

// The page's side of one call: the message, whose reply may outlive the message's handler, and nothing else.
// It holds no window: the reply stays valid (and harmless) after the window that received the call is gone.
// Used, and released, on the main thread only.
struct PendingReply {
    std::shared_ptr<glib::Object<WebKitUserMessage>> message;
    std::atomic<bool> answered{false};

    void answer(const Reply& value) {
        if (answered.exchange(true)) {
            return;
        }
        invoke([message = std::move(message), text = reply_text(value)] {
            webkit_user_message_send_reply(
                message->get(), webkit_user_message_new(page_channel::reply, g_variant_new_string(text.c_str())));
        });
    }
    ~PendingReply() { answer(tl::unexpected(std::string("the call ended without an answer"))); }
};

} // namespace

void handle_with_reply(WebKitUserMessage* message, const std::function<void(const Responder&)>& handle) {
    assert_main_thread();
    auto pending = std::make_shared<PendingReply>();
    pending->message = std::make_shared<glib::Object<WebKitUserMessage>>(glib::share(message));
    handle([pending](const Reply& value) { pending->answer(value); });
}

// ---- the router of page messages ---------------------------------------------------------------------------

namespace {

Reply refused(std::string text) {
    return tl::unexpected(std::move(text));
}

// One message of a page, with what its calls are checked against.
struct PageMessage {
    Json& body;         // the parsed message, which the router may take parts of
    std::string window; // the calling window's label, known from its message handler
    std::string page;
    tl::expected<std::filesystem::path, std::string> data_dir;
    const app_context::AccessTable& table;

    tl::expected<void, std::string> allowed(std::string_view key, std::vector<std::filesystem::path> paths = {}) const {
        return access::check(table, {window, key, page, std::move(paths)}, data_dir);
    }
};

// The file-system plug-in's operations name their paths under these keys.
std::vector<std::filesystem::path> paths_of(const Json& args) {
    std::vector<std::filesystem::path> paths;
    if (!args.is_object()) {
        return paths;
    }
    for (const char* key : {"path", "from", "to"}) {
        if (const Json* value = json_io::optional_field(args, key); value && value->is_string()) {
            paths.emplace_back(value->get<std::string>());
        }
    }
    return paths;
}

tl::expected<double, std::string> number_arg(const Json& args, std::string_view key) {
    if (!args.is_object()) {
        return refused("invalid arguments: expected an object");
    }
    return json_io::f64_field(args, key).map_error([](const errors::JsonError& e) { return e.text(); });
}

Reply done() {
    return Json(nullptr);
}

Reply set_size(Window& target, const Json& args) {
    auto width = number_arg(args, "width");
    auto height = width.and_then([&](double) { return number_arg(args, "height"); });
    if (!height) {
        return refused(height.error());
    }
    const int w = to_pixels(std::round(*width));
    const int h = to_pixels(std::round(*height));
    if (w < 1 || h < 1 || w > 16384 || h > 16384) {
        return refused(fmt::format("invalid window size {}x{}", w, h));
    }
    target.set_size({w, h});
    return done();
}

Reply set_position(Window& target, const Json& args) {
    auto x = number_arg(args, "x");
    auto y = x.and_then([&](double) { return number_arg(args, "y"); });
    if (!y) {
        return refused(y.error());
    }
    target.set_position({to_pixels(*x), to_pixels(*y)});
    return done();
}

Reply set_always_on_top(Window& target, const Json& args) {
    const Json* value = args.is_object() ? json_io::optional_field(args, "value") : nullptr;
    if (!value || !value->is_boolean()) {
        return refused("invalid arguments: `value` must be a boolean");
    }
    target.set_always_on_top(value->get<bool>());
    return done();
}

using WindowOp = Reply (*)(Window& target, const Json& args);

// An operation that takes nothing and answers null.
template <void (Window::*Action)()> Reply act(Window& target, const Json&) {
    (target.*Action)();
    return done();
}

// The window operations on a window that exists, by their keys ("window:exists" asks whether one does).
const std::map<std::string_view, WindowOp, std::less<>>& window_ops() {
    namespace ops = app_context::ops;
    static const std::map<std::string_view, WindowOp, std::less<>> table = {
        {ops::window_show, act<&Window::show>},
        {ops::window_hide, act<&Window::hide>},
        {ops::window_set_focus, act<&Window::focus>},
        {ops::window_close, act<&Window::request_close>},
        {ops::window_is_visible, [](Window& w, const Json&) { return Reply(Json(w.is_visible())); }},
        {ops::window_scale_factor,
         [](Window& w, const Json&) { return Reply(Json(static_cast<double>(w.scale_factor()))); }},
        {ops::window_inner_size,
         [](Window& w, const Json&) {
             const Size s = w.inner_size();
             return Reply(Json{{"width", s.width}, {"height", s.height}});
         }},
        {ops::window_outer_position,
         [](Window& w, const Json&) {
             const Position p = w.outer_position();
             return Reply(Json{{"x", p.x}, {"y", p.y}});
         }},
        {ops::window_set_size, set_size},
        {ops::window_set_position, set_position},
        {ops::window_set_always_on_top, set_always_on_top},
        {ops::window_start_dragging, act<&Window::start_dragging>},
    };
    return table;
}

// An application command or a plug-in command.
void route_invoke(App& app, const PageMessage& m, const Responder& respond) {
    auto command = json_io::string_field(m.body, "command");
    if (!command) {
        return respond(refused("malformed invoke: no command name"));
    }
    // Moved, not copied: a large argument from the page costs its parse and no more.
    const auto found = m.body.find("args");
    Json args = found != m.body.end() ? std::move(*found) : Json::object();
    if (auto allowed = m.allowed(*command, paths_of(args)); !allowed) {
        return respond(refused(allowed.error()));
    }
    if (const auto plugin = app.hooks().plugins.find(*command); plugin != app.hooks().plugins.end()) {
        return respond(plugin->second(app, args));
    }
    if (command->find(':') == std::string::npos && app.hooks().dispatch) {
        CommandRequest request{*command, std::move(args), &app, respond};
        if (app.hooks().dispatch(std::move(request))) {
            return;
        }
    }
    respond(refused(fmt::format("command {} not found", *command)));
}

// "listen", "unlisten" and "emit": the page keeps its own listeners, so only an emit does anything here.
void route_event(App& app, std::string_view kind, const PageMessage& m, const Responder& respond) {
    namespace ops = app_context::ops;
    const auto key = kind == "listen" ? ops::event_listen : kind == "unlisten" ? ops::event_unlisten : ops::event_emit;
    if (auto allowed = m.allowed(key); !allowed) {
        return respond(refused(allowed.error()));
    }
    auto event = json_io::string_field(m.body, "event");
    if (!event || !access::valid_event_name(*event)) {
        return respond(refused("invalid event name"));
    }
    if (kind == "emit") {
        // The payload is parsed and written anew, so another window only ever receives well-formed JSON.
        auto payload_text = json_io::string_field(m.body, "payload");
        auto payload = payload_text ? json_io::parse(*payload_text, json_io::Duplicates::Allow)
                                    : json_io::JsonResult<Json>(Json(nullptr));
        if (!payload) {
            return respond(refused(fmt::format("invalid event payload: {}", payload.error().text())));
        }
        if (auto sent = app.emit(*event, *payload); !sent) {
            return respond(refused(sent.error()));
        }
    }
    respond(done());
}

// An operation on the calling window or on another one, judged by the window whose page calls.
void route_window(App& app, const PageMessage& m, const Responder& respond) {
    auto op = json_io::string_field(m.body, "op");
    if (!op) {
        return respond(refused("malformed window call: no operation"));
    }
    const std::string key = std::string(window_op_prefix) + *op;
    if (auto allowed = m.allowed(key); !allowed) {
        return respond(refused(allowed.error()));
    }
    const auto target_label = json_io::string_field(m.body, "target");
    Window* target = app.window(target_label ? *target_label : m.window);
    if (key == app_context::ops::window_exists) {
        return respond(Json(target != nullptr));
    }
    if (!target) {
        return respond(refused(fmt::format("window not found: {}", target_label ? *target_label : "")));
    }
    const auto handler = window_ops().find(key);
    if (handler == window_ops().end()) {
        return respond(refused(fmt::format("unknown window operation {}", *op)));
    }
    const Json* args = json_io::optional_field(m.body, "args");
    // The operation may close, and so destroy, the calling window: nothing of it is used after this.
    respond(handler->second(*target, args ? *args : Json::object()));
}

} // namespace

// Messages up to this size are read on the main thread as they arrive: a millisecond or two of reading.
constexpr std::size_t large_message = 64 * 1024;

void App::Impl::receive(const Window& from, std::string text, const Responder& respond) {
    auto message = std::make_shared<Inbox::Message>();
    message->window = from.label();
    message->page = from.uri();
    message->text = std::make_shared<const std::string>(std::move(text));
    message->respond = respond;
    inbox.queues[message->window].messages.push_back(message);
    if (message->text->size() > large_message) {
        // The thread holds the text alone: the message, its responder with it, stays on this thread.
        message->reading = app.runtime().spawn_thread(
            "page-message", [text = message->text, weak = std::weak_ptr<Inbox::Message>(message), impl = this] {
                auto read = json_io::parse(*text);
                post([weak, impl, read = std::move(read)]() mutable {
                    if (const auto read_message = weak.lock()) {
                        read_message->read = std::move(read);
                        impl->route_ready(read_message->window);
                    }
                });
            });
    }
    route_ready(message->window);
}

void App::Impl::route_ready(const std::string& window) {
    Inbox::Queue& queue = inbox.queues[window];
    if (queue.routing) {
        return;
    }
    // A failing route ends the process (run_or_die), so the flag needs no guard.
    queue.routing = true;
    while (!queue.messages.empty()) {
        const std::shared_ptr<Inbox::Message> next = queue.messages.front();
        if (!next->read && next->reading) {
            break; // it routes the rest once it has been read
        }
        queue.messages.pop_front();
        if (!next->read) {
            // The reader's depth limit keeps every later copy and write of the arguments within the stack.
            next->read = json_io::parse(*next->text);
        }
        auto& read = *next->read;
        if (read) {
            route(*next, *read);
        } else {
            next->respond(refused(fmt::format("malformed message from the page: {}", read.error().text())));
        }
    }
    queue.routing = false;
}

void App::Impl::route(const Inbox::Message& message, Json& body) {
    const Responder& respond = message.respond;
    if (!body.is_object()) {
        return respond(refused("malformed message from the page"));
    }
    const auto kind = json_io::string_field(body, "kind");
    if (!kind) {
        return respond(refused("malformed message from the page: no kind"));
    }
    const PageMessage m{body, message.window, message.page, app.app_data_dir(), app.context().access};
    if (*kind == "invoke") {
        return route_invoke(app, m, respond);
    }
    if (*kind == "listen" || *kind == "unlisten" || *kind == "emit") {
        return route_event(app, *kind, m, respond);
    }
    if (*kind == "window") {
        return route_window(app, m, respond);
    }
    respond(refused(fmt::format("unknown message kind {}", *kind)));
}

void App::Impl::destroy_window(const std::string& label) {
    assert_main_thread();
    windows.erase(label);
}

App::Impl::~Impl() {
    // The context may outlive us in a call still in flight; its handlers must not.
    if (web_context) {
        g_signal_handlers_disconnect_by_data(web_context.get(), &app);
    }
}

// ---- the application ---------------------------------------------------------------------------------------

namespace {

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, App* app);

} // namespace

// Asynchronous commands block their task thread for their whole run (a download holds one for minutes), and
// they wait on blocking workers in turn. Two downloads, a model load, a stop and the start-up preload must all
// be able to run side by side, or a stop waits until a download ends.
constexpr unsigned task_threads = 6;
constexpr unsigned blocking_threads = 6;

App::App(app_context::AppContext context, Hooks hooks, Options options)
    : context_(std::move(context)), hooks_(std::move(hooks)), options_(options),
      runtime_(std::make_unique<runtime::Runtime>(task_threads, blocking_threads)),
      impl_(std::make_unique<Impl>(*this)) {}

App::~App() = default;

tl::expected<std::unique_ptr<App>, std::string> App::build(app_context::AppContext context, Hooks hooks,
                                                           Options options) {
    init_main_thread();
    // The pages are a small interface: the interpreter serves them well, and without the JIT's code and
    // profiling memory the shared web process stays about 7 MB smaller. Inherited by the web process.
    g_setenv("JSC_useJIT", "false", FALSE);
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        return tl::unexpected(std::string("cannot open the X display (is DISPLAY set?)"));
    }
    g_set_prgname(context.package.short_name.c_str());
    g_set_application_name(context.identity.product_name.c_str());

    std::unique_ptr<App> app(new App(std::move(context), std::move(hooks), options));
    const auto& icon = app->context_.default_icon_rgba;
    if (icon.size() == static_cast<std::size_t>(app_context::icon_size) * app_context::icon_size * 4) {
        // The pixels stay the context's; the window system keeps a copy of its own.
        const glib::Object<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                                      app_context::icon_size, app_context::icon_size,
                                                                      app_context::icon_size * 4, nullptr, nullptr));
        gtk_window_set_default_icon(pixbuf.get());
    }

    // The pages keep nothing in browser storage: an ephemeral data manager has the engine write nothing to
    // disk (a relative XDG_DATA_HOME would otherwise put its files in the current directory).
    const glib::Object<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
    app->impl_->web_context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
    WebKitWebContext* web = app->impl_->web_context.get();
    // The pages are local and small: no memory cache or page cache to keep warm.
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return tl::unexpected("cannot read the program's own path: " + error.message());
    }
    const auto extension = page_extension_dir(program);
    if (!extension) {
        return tl::unexpected(extension.error());
    }
    webkit_web_context_set_web_extensions_directory(web, extension->c_str());
    scheme::register_scheme(web, app->context_.assets, app->hooks_.served_scripts);
    if (options.automation) {
        webkit_web_context_set_automation_allowed(web, TRUE);
        glib::connect(web, "automation-started", on_automation_started, app.get());
    }
    return app;
}

tl::expected<std::filesystem::path, std::string> App::app_data_dir() const {
    return app_dir::resolve(context_.identity.identifier);
}

tl::expected<void, std::string> App::emit(std::string_view event, const Json& payload) const {
    if (!access::valid_event_name(event)) {
        return tl::unexpected(fmt::format("invalid event name {:?}", event));
    }
    // Written now, on the emitting thread; delivered in the order of the main thread's one queue.
    post([this, name = std::string(event), text = json_io::dump_compact(payload)] {
        for (auto& [label, window] : impl_->windows) {
            window->deliver_event(name, text);
        }
    });
    return {};
}

void App::request_exit(int code) const {
    // Leaves from the main loop, after the current call (and its answer) has been handed on.
    post([code] { quit(code); });
}

Window* App::window(std::string_view label) const {
    assert_main_thread();
    const auto it = impl_->windows.find(label);
    return it == impl_->windows.end() ? nullptr : it->second.get();
}

void App::menu_event(std::string_view id) {
    assert_main_thread();
    if (hooks_.menu_event) {
        hooks_.menu_event(*this, id);
    }
}

void App::create_windows() {
    WebKitWebView* first = nullptr;
    for (const auto& definition : context_.windows) {
        auto window = std::make_unique<Window>(*this, definition, impl_->web_context.get(), first, options_.automation);
        if (!first) {
            first = window->view();
        }
        impl_->windows.emplace(definition.label, std::move(window));
    }
}

void App::call_setup() {
    if (!hooks_.setup) {
        return;
    }
    if (auto ready = hooks_.setup(*this); !ready) {
        fatal(fmt::format("Failed to setup app: error encountered during setup hook: {}", ready.error()));
    }
}

void App::start() {
    assert_main_thread();
    create_windows();
    call_setup();
}

void App::run() {
    post([this] { start(); });
    gtk_main();
    exit_process(0); // the loop only ends when something quits it
}

namespace {

GtkWidget* on_automation_create_view(WebKitAutomationSession*, App* app) {
    Window* main = app->window("main");
    return main ? GTK_WIDGET(main->view()) : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, App* app) {
    const glib::ApplicationInfo info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), app->context().package.short_name.c_str());
    const auto& v = app->context().package.version;
    webkit_application_info_set_version(info.get(), static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info.get());
    glib::connect(session, "create-web-view", on_automation_create_view, app);
}

} // namespace

} // namespace shell
