#include "shell/shell.hpp"

#include <atomic>
#include <cmath>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/access.hpp"
#include "app_dir.hpp"
#include "shell/exit.hpp"
#include "log.hpp"
#include "shell/scheme.hpp"
#include "shell/shell_impl.hpp"

namespace shell {
using json_io::Json;

namespace {

std::string reply_text(const Reply& reply) {
    Json envelope = reply ? Json{{"ok", true}, {"value", *reply}} : Json{{"ok", false}, {"error", reply.error()}};
    return json_io::dump_compact(envelope);
}

struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::atomic<bool> answered{false};

    void answer(Reply value) {
        if (answered.exchange(true)) {
            return;
        }
        // The reply object and its script context are used on the main thread only.
        invoke([reply = reply, context = context, text = reply_text(value)] {
            JSCValue* js = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, js);
            g_object_unref(js);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }
    ~PendingReply() { answer(tl::unexpected(std::string("the call ended without an answer"))); }
};

} // namespace

Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* context) {
    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->context = JSC_CONTEXT(g_object_ref(context));
    return [pending](Reply value) { pending->answer(std::move(value)); };
}

// ---- the router of page messages ---------------------------------------------------------------------------

namespace {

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
        return tl::unexpected(std::string("invalid arguments: expected an object"));
    }
    return json_io::f64_field(args, key).map_error([](const errors::JsonError& e) { return e.text(); });
}

Reply window_op(Window& target, std::string_view op, const Json& args) {
    if (op == "show") {
        target.show();
    } else if (op == "hide") {
        target.hide();
    } else if (op == "set_focus") {
        target.focus();
    } else if (op == "close") {
        target.request_close();
    } else if (op == "is_visible") {
        return Json(target.is_visible());
    } else if (op == "scale_factor") {
        return Json(static_cast<double>(target.scale_factor()));
    } else if (op == "inner_size") {
        const Size s = target.inner_size();
        return Json{{"width", s.width}, {"height", s.height}};
    } else if (op == "outer_position") {
        const Position p = target.outer_position();
        return Json{{"x", p.x}, {"y", p.y}};
    } else if (op == "set_size") {
        auto width = number_arg(args, "width");
        auto height = width.and_then([&](double) { return number_arg(args, "height"); });
        if (!height) {
            return tl::unexpected(height.error());
        }
        const int w = to_pixels(std::round(*width));
        const int h = to_pixels(std::round(*height));
        if (w < 1 || h < 1 || w > 16384 || h > 16384) {
            return tl::unexpected(fmt::format("invalid window size {}x{}", w, h));
        }
        target.set_size({w, h});
    } else if (op == "set_position") {
        auto x = number_arg(args, "x");
        auto y = x.and_then([&](double) { return number_arg(args, "y"); });
        if (!y) {
            return tl::unexpected(y.error());
        }
        target.set_position({to_pixels(*x), to_pixels(*y)});
    } else if (op == "set_always_on_top") {
        const Json* value = args.is_object() ? json_io::optional_field(args, "value") : nullptr;
        if (!value || !value->is_boolean()) {
            return tl::unexpected(std::string("invalid arguments: `value` must be a boolean"));
        }
        target.set_always_on_top(value->get<bool>());
    } else if (op == "start_dragging") {
        target.start_dragging();
    } else {
        return tl::unexpected(fmt::format("unknown window operation {}", op));
    }
    return Json(nullptr);
}

} // namespace

void App::Impl::handle_message(Window& from, const std::string& text, Responder respond) {
    auto message = json_io::parse(text);
    if (!message || !message->is_object()) {
        respond(tl::unexpected(std::string("malformed message from the page")));
        return;
    }
    const Json& m = *message;
    const auto kind = json_io::string_field(m, "kind");
    if (!kind) {
        respond(tl::unexpected(std::string("malformed message from the page: no kind")));
        return;
    }
    const std::string page = from.uri();
    const auto data_dir = app.app_data_dir();
    const auto& table = app.context().access;
    const auto check = [&](std::string_view key, std::vector<std::filesystem::path> paths = {}) {
        return access::check(table, {from.label(), key, page, std::move(paths)}, data_dir);
    };

    if (*kind == "invoke") {
        auto command = json_io::string_field(m, "command");
        if (!command) {
            respond(tl::unexpected(std::string("malformed invoke: no command name")));
            return;
        }
        const Json* found = json_io::optional_field(m, "args");
        Json args = found ? *found : Json::object();
        if (auto allowed = check(*command, paths_of(args)); !allowed) {
            respond(tl::unexpected(allowed.error()));
            return;
        }
        if (const auto plugin = app.hooks().plugins.find(*command); plugin != app.hooks().plugins.end()) {
            respond(plugin->second(app, args));
            return;
        }
        if (command->find(':') == std::string::npos && app.hooks().dispatch) {
            CommandRequest request{*command, std::move(args), &app, respond};
            if (app.hooks().dispatch(std::move(request))) {
                return;
            }
        }
        respond(tl::unexpected(fmt::format("command {} not found", *command)));
        return;
    }

    if (*kind == "listen" || *kind == "unlisten" || *kind == "emit") {
        const auto key = *kind == "listen"     ? app_context::ops::event_listen
                         : *kind == "unlisten" ? app_context::ops::event_unlisten
                                               : app_context::ops::event_emit;
        if (auto allowed = check(key); !allowed) {
            respond(tl::unexpected(allowed.error()));
            return;
        }
        auto event = json_io::string_field(m, "event");
        if (!event || !access::valid_event_name(*event)) {
            respond(tl::unexpected(std::string("invalid event name")));
            return;
        }
        if (*kind == "emit") {
            // The payload is parsed and written anew, so another window only ever receives well-formed JSON.
            auto payload_text = json_io::string_field(m, "payload");
            auto payload = payload_text ? json_io::parse(*payload_text, json_io::Duplicates::Allow)
                                        : json_io::JsonResult<Json>(Json(nullptr));
            if (!payload) {
                respond(tl::unexpected(fmt::format("invalid event payload: {}", payload.error().text())));
                return;
            }
            if (auto sent = app.emit(*event, *payload); !sent) {
                respond(tl::unexpected(sent.error()));
                return;
            }
        }
        respond(Json(nullptr));
        return;
    }

    if (*kind == "window") {
        auto op = json_io::string_field(m, "op");
        if (!op) {
            respond(tl::unexpected(std::string("malformed window call: no operation")));
            return;
        }
        // Judged by the window whose page calls, whichever window the operation acts on.
        if (auto allowed = check("window:" + *op); !allowed) {
            respond(tl::unexpected(allowed.error()));
            return;
        }
        const auto target_label = json_io::string_field(m, "target");
        Window* target = app.window(target_label ? *target_label : from.label());
        if (*op == "exists") {
            respond(Json(target != nullptr));
            return;
        }
        if (!target) {
            respond(tl::unexpected(fmt::format("window not found: {}", target_label ? *target_label : "")));
            return;
        }
        const Json* args = json_io::optional_field(m, "args");
        respond(window_op(*target, *op, args ? *args : Json::object()));
        return;
    }
    respond(tl::unexpected(fmt::format("unknown message kind {}", *kind)));
}

void App::Impl::destroy_window(const std::string& label) {
    assert_main_thread();
    windows.erase(label);
}

// ---- the application ---------------------------------------------------------------------------------------

namespace {

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);

} // namespace

// Asynchronous commands block their task thread for their whole run (a download holds one for minutes), and
// they wait on blocking workers in turn. Two downloads, a model load, a stop and the start-up preload must all
// be able to run side by side, or a stop waits until a download ends.
constexpr unsigned task_threads = 6;
constexpr unsigned blocking_threads = 6;

App::App(app_context::AppContext context, Hooks hooks, Options options)
    : context_(std::move(context)), hooks_(std::move(hooks)), options_(options),
      runtime_(std::make_unique<runtime::Runtime>(task_threads, blocking_threads)),
      impl_(new Impl{*this, nullptr, {}}) {}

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
    if (icon.size() == static_cast<std::size_t>(app_context::icon_size * app_context::icon_size * 4)) {
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, app_context::icon_size,
                                     app_context::icon_size, app_context::icon_size * 4, nullptr, nullptr);
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
    }

    WebKitWebContext* web = webkit_web_context_new();
    // The pages are local and small: no memory cache or page cache to keep warm.
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    scheme::register_scheme(web, app->context_.assets);
    if (options.automation) {
        webkit_web_context_set_automation_allowed(web, TRUE);
        g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), app.get());
    }
    app->impl_->web_context = web;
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
    post([code] { exit_process(code); });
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

void App::run() {
    post([this] {
        WebKitWebView* first = nullptr;
        for (const auto& definition : context_.windows) {
            auto window = std::make_unique<Window>(*this, definition, impl_->web_context, first, options_.automation);
            if (!first) {
                first = window->view();
            }
            impl_->windows.emplace(definition.label, std::move(window));
        }
        if (hooks_.setup) {
            if (auto ready = hooks_.setup(*this); !ready) {
                fatal(fmt::format("Failed to setup app: error encountered during setup hook: {}", ready.error()));
            }
        }
    });
    gtk_main();
    exit_process(0); // the loop only ends when something quits it
}

namespace {

GtkWidget* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* app = static_cast<App*>(data);
    Window* main = app->window("main");
    return main ? GTK_WIDGET(main->view()) : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<App*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->context().package.short_name.c_str());
    const auto& v = app->context().package.version;
    webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
}

} // namespace

} // namespace shell
