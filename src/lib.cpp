#include "lib.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include <malloc.h>
#include <unistd.h>

#include "accessibility.hpp"
#include "app_dir.hpp"
#include "audio/capture.hpp"
#include "automation/automation.hpp"
#include "commands/links.hpp"
#include "commands/models.hpp"
#include "commands/permissions.hpp"
#include "commands/recording.hpp"
#include "commands/settings_commands.hpp"
#include "commands/vocabulary_commands.hpp"
#include "config/app_context.hpp"
#include "crash/client.hpp"
#include "crash/handler.hpp"
#include "crash/private_texts.hpp"
#include "data_folder.hpp"
#include "display_session.hpp"
#include "history.hpp"
#include "hotkey/listener.hpp"
#include "log.hpp"
#include "microphone.hpp"
#include "models/paths.hpp"
#include "overlay_window.hpp"
#include "platform/linux/desktop.hpp"
#include "shell/crash_plugin.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/exit.hpp"
#include "shell/fs_plugin.hpp"
#include "shell/instance_channel.hpp"
#include "shell/instance_lock.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"
#include "shell/window_layer.hpp"
#include "state.hpp"
#include "stored_file.hpp"
#include "threads.hpp"
#include "usage_stats.hpp"
#include "whisper/context.hpp"

namespace quillorbant {
using shell::arg;
using shell::command;
using shell::inject_app;
using shell::Mode;

namespace {

constexpr int mmap_threshold_bytes = 1 << 20;

void quit_app(const AppHandle& app) {
    app.request_exit(0);
}

usage_stats::UsageStatsView get_usage_stats(const AppHandle& app) {
    return usage_stats::get_usage_stats(app);
}

std::optional<data_folder::Problem> get_data_folder_problem(const AppHandle& app) {
    return data_folder::check(app.app_data_dir());
}

// The managed state the operations take; start-up registers it before any page can call a command.
constexpr auto inject_state = shell::inject<AppState>("state", "AppState");
constexpr auto inject_desktop = shell::inject<platform::Desktop>("desktop", "Desktop");
constexpr auto inject_audio_input = inject_desktop.part(&platform::Desktop::audio_input, "audio_input");
constexpr auto inject_permissions = inject_desktop.part(&platform::Desktop::permissions, "permissions");
constexpr auto inject_launcher = inject_desktop.part(&platform::Desktop::launcher, "launcher");

// One line per command. A command whose module has not landed is not listed: its name stays unknown.
const std::vector<shell::Command>& table() {
    static const std::vector<shell::Command> commands = {
        command("get_settings", Mode::Sync, &commands::settings::get_settings, inject_app),
        command("save_settings", Mode::Sync, &commands::settings::save_settings, inject_app,
                arg<AppSettings>("settings")),
        command("update_settings", Mode::Sync, &commands::settings::update_settings, inject_app,
                arg<SettingsChanges>("changes")),
        command("has_completed_onboarding", Mode::Sync, &commands::settings::has_completed_onboarding, inject_app),
        command("complete_onboarding", Mode::Sync, &commands::settings::complete_onboarding, inject_app,
                arg<std::string>("useCase"), arg<std::string>("activeModel")),
        command("list_input_devices_cmd", Mode::Sync, &commands::settings::list_input_devices_cmd, inject_audio_input),
        command("get_vocabulary", Mode::Sync, &commands::vocabulary::get_vocabulary, inject_app),
        command("save_vocabulary", Mode::Sync, &commands::vocabulary::save_vocabulary, inject_app,
                arg<std::vector<std::string>>("terms")),
        command("add_vocabulary_terms", Mode::Sync, &commands::vocabulary::add_vocabulary_terms, inject_app,
                arg<std::vector<std::string>>("terms")),
        command("remove_vocabulary_term", Mode::Sync, &commands::vocabulary::remove_vocabulary_term, inject_app,
                arg<std::string>("term")),
        command("get_transcription_history", Mode::Sync, &commands::recording::get_transcription_history, inject_state),
        command("update_transcription_entry", Mode::Sync, &commands::vocabulary::update_transcription_entry,
                inject_state, inject_app, arg<std::uint64_t>("timestampMs"), arg<std::string>("text")),
        command("get_usage_stats", Mode::Sync, &get_usage_stats, inject_app),
        command("list_models", Mode::Sync, &commands::models::list_models, inject_app),
        command("get_models_dir", Mode::Sync, &commands::models::get_models_dir, inject_app),
        command("download_model", Mode::Thread, &commands::models::download_model, inject_app,
                arg<std::string>("modelId")),
        command("delete_model", Mode::Sync, &commands::models::delete_model, inject_app, arg<std::string>("modelId")),
        command("load_model", Mode::Thread, &commands::recording::load_model, inject_app, inject_state,
                arg<std::string>("modelId")),
        command("start_recording", Mode::Sync, &commands::recording::start_recording, inject_app, inject_state),
        command("stop_recording", Mode::Async, &commands::recording::stop_recording, inject_app, inject_state),
        command("check_permissions", Mode::Sync, &commands::permissions::check_permissions, inject_permissions),
        command("get_display_session", Mode::Sync, &commands::permissions::get_display_session, inject_permissions),
        command("get_data_folder_problem", Mode::Sync, &get_data_folder_problem, inject_app),
        command("request_accessibility_permission", Mode::Sync, &accessibility::request_trusted_prompt,
                inject_permissions),
        command("request_microphone_permission", Mode::Sync, &microphone::request_access, inject_permissions),
        command("open_accessibility_settings", Mode::Sync, &commands::permissions::open_accessibility_settings,
                inject_launcher),
        command("open_microphone_settings", Mode::Sync, &commands::permissions::open_microphone_settings,
                inject_launcher),
        command("has_microphone_settings_program", Mode::Sync, &commands::permissions::has_microphone_settings_program,
                inject_launcher),
        command("show_overlay", Mode::Sync, &overlay_window::show_overlay, inject_app),
        command("hide_overlay", Mode::Sync, &overlay_window::hide_overlay, inject_app),
        command("hide_overlay_for", Mode::Sync, &overlay_window::hide_overlay_for, inject_app,
                arg<std::uint64_t>("hours")),
        command("save_overlay_position", Mode::Sync, &overlay_window::save_overlay_position, inject_app,
                arg<double>("x"), arg<double>("y")),
        command("reset_overlay_position", Mode::Sync, &overlay_window::reset_overlay_position, inject_app),
        command("show_overlay_context_menu", Mode::Sync, &overlay_window::popup_overlay_menu, inject_app),
        command("set_overlay_toast_visible", Mode::Sync, &overlay_window::set_overlay_toast_visible, inject_app,
                arg<bool>("visible")),
        command("set_overlay_shape", Mode::Sync, &overlay_window::set_overlay_shape, inject_app,
                arg<std::vector<platform::DrawnRect>>("rects")),
        command("overlay_work_area", Mode::Sync, &overlay_window::overlay_work_area, inject_app),
        command("open_feedback_page", Mode::Sync, &commands::links::open_feedback_page, inject_launcher),
        command("quit_app", Mode::Sync, &quit_app, inject_app),
    };
    return commands;
}

// The application's command of that name, else the test build's.
const shell::Command* find_command(std::string_view name) {
    for (const std::span<const shell::Command> commands : {command_table(), automation::commands()}) {
        const auto it = std::find_if(commands.begin(), commands.end(), [&](const auto& c) { return c.name == name; });
        if (it != commands.end()) {
            return &*it;
        }
    }
    return nullptr;
}

// A handler that throws answers its page with the failure and is reported; the process goes on.
void answer(const shell::Command& command, const shell::CommandRequest& request) {
    shell::Reply reply;
    try {
        reply = command.run(request);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        crash::report_exception("command", request.command, failure);
        reply = tl::unexpected(fmt::format("command {} failed: {}", request.command, crash::describe(failure).message));
    }
    request.respond(std::move(reply));
}

// ---- start-up ----------------------------------------------------------------------------------------------

// The instance locks this process holds, the sockets beside them on which second starts reach it, and their
// services once the windows exist. Managed for the rest of the process's life.
struct InstanceLocks {
    std::vector<shell::instance_lock::Lock> locks;
    std::vector<std::filesystem::path> sockets;
    std::vector<std::unique_ptr<shell::instance_channel::Service>> services;
};

// How long a second start waits for the running instance, which may itself be starting.
constexpr std::chrono::seconds second_start_patience{10};

// One instance per data directory and per user. A second start asks the running instance to bring its main
// window back (choosing the application again, from a menu, a launcher or a terminal, means that on a desktop)
// and ends here with 0 whatever the answer.
InstanceLocks take_instance_locks() {
    InstanceLocks held;
    for (const auto& path : shell::instance_lock::lock_paths(app_dir::identifier, app_dir::resolve())) {
        auto lock = shell::instance_lock::acquire(path);
        if (!lock) {
            logging::line("quillorbant", "instance lock {} unavailable: {}", path.string(), lock.error());
            continue;
        }
        const auto socket = shell::instance_channel::socket_path(path);
        if (lock->outcome == shell::instance_lock::Outcome::HeldElsewhere) {
            const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
            const auto asked =
                shell::instance_channel::ask_to_show(socket, startup_id ? startup_id : "", second_start_patience);
            logging::line("quillorbant", "already running for this user (lock {}); {}; this start ends here",
                          path.string(),
                          asked ? "its main window is shown" : "it did not answer (" + asked.error() + ")");
            shell::exit_process(0);
        }
        held.locks.push_back(std::move(*lock));
        held.sockets.push_back(socket);
    }
    return held;
}

// Shown, raised and focused; with the launcher's startup id the window manager sees the activation as the
// user's, and the launcher's busy cursor ends.
void bring_back_main_window(shell::App& app, const std::string& startup_id) {
    shell::Window* main = app.window("main");
    if (!main) {
        return;
    }
    main->show();
    if (!startup_id.empty()) {
        gtk_window_set_startup_id(main->gtk_window(), startup_id.c_str());
    }
    main->focus();
}

// Second starts are answered once the main window exists to be shown.
void listen_for_second_starts(shell::App& app) {
    auto held = app.managed().try_get<InstanceLocks>();
    if (!held) {
        return;
    }
    for (const auto& socket : held->sockets) {
        auto service = shell::instance_channel::listen(socket).and_then([&app](FileDescriptor listening) {
            return shell::instance_channel::serve(std::move(listening), [&app](const std::string& id) {
                logging::line("quillorbant", "started again: showing the main window");
                bring_back_main_window(app, id);
            });
        });
        if (!service) {
            logging::line("quillorbant", "second starts cannot reach this instance at {}: {}", socket.string(),
                          service.error());
            continue;
        }
        held->services.push_back(std::move(*service));
    }
}

// "Some(\"/path\")" or "None", the executable's path as the start-up line shows it.
std::string exe_for_log() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return logging::optional_for_log(ec ? std::nullopt : std::optional(exe.string()));
}

// The history in memory starts as the stored one; a history that cannot be read leaves it empty.
void load_history(shell::App& app) {
    auto state = app.managed().try_get<AppState>();
    if (!state) {
        return;
    }
    auto history = history::load_history(app);
    if (!history) {
        logging::line("setup", "history load failed: {}", history.error().display());
        return;
    }
    state->history.set(std::move(*history));
}

// The overlay's start-up steps: pointer events, transparency, its native configuration, the right-click and hover
// monitors and the timed restore, then its saved or top-centre place, and showing it once onboarding is done and
// the user has not hidden it.
tl::expected<void, std::string> prepare_overlay(shell::App& app) {
    shell::Window* window = app.window("overlay");
    auto windows = app.managed().try_get<platform::WindowLayer>();
    platform::Window* overlay = windows ? windows->window(overlay_window::label) : nullptr;
    if (!window || !overlay) {
        return {};
    }
    window->set_ignore_pointer_events(false);
    window->set_transparent_background();
    overlay_window::configure_overlay_window(*overlay);
    overlay_window::install_overlay_context_menu(app);
    overlay_window::install_overlay_hover_monitor(app);
    overlay_window::restore_overlay_if_due(app);
    auto path = models::paths::settings_path(app);
    if (!path) {
        return tl::unexpected(path.error().display());
    }
    const AppSettings settings = settings::read_settings(*path).value_or(AppSettings::defaults());
    overlay_window::place_overlay(app, *overlay, settings.overlay_position);
    if (commands::settings::onboarding_is_complete(app).value_or(false) && !settings.overlay_hidden) {
        overlay->show();
    }
    return {};
}

// The overlay's context menu, kept for the life of the process; the first one managed stays.
tl::expected<void, std::string> manage_overlay_menu(shell::App& app) {
    auto menu = overlay_window::create_overlay_menu(app);
    if (!menu) {
        return tl::unexpected(menu.error());
    }
    if (!app.managed().try_get<overlay_window::OverlayMenu>()) {
        app.managed().manage(std::make_shared<overlay_window::OverlayMenu>(overlay_window::OverlayMenu{*menu}));
    }
    return {};
}

// Crash reporting's first sends wait this long after the main page's load: the page paints only after it,
// and the sending thread's set-up (libsoup, GIO's modules) would compete with the main loop serving it.
constexpr guint crash_sends_delay_ms = 1000;

// What competes with the pages for the processor and the disk as the windows first paint (loading a model,
// crash reporting's first sends) starts once the main page has loaded (on_window_event), or at setup when
// there is no main window to wait for. Once per process, on the main thread: a page reloaded after its web
// process ended loads no model again.
void start_deferred_work_once(const AppHandle& app) {
    static bool started = false;
    if (!std::exchange(started, true)) {
        g_timeout_add(
            crash_sends_delay_ms,
            [](gpointer) noexcept -> gboolean {
                crash::process_client().release();
                return G_SOURCE_REMOVE;
            },
            nullptr);
        commands::recording::start_model_preload(app);
    }
}

tl::expected<void, std::string> setup(shell::App& app) {
    logging::line("quillorbant", "setup complete — pid={}, exe={}", ::getpid(), exe_for_log());
    if (display_session::is_wayland()) {
        logging::line("quillorbant", "{}", display_session::wayland_log_line);
    }
    crash::process_client().set_private([&app] { return crash::private_texts(app); });
    // The desktop facilities are made here, on the main thread, before any page can call a command.
    app.managed().manage(std::make_shared<platform::Desktop>(platform::make_linux_desktop()));
    app.managed().manage(std::make_shared<audio::capture::HeldStream>());
    app.managed().manage(shell::make_window_layer(app));
    listen_for_second_starts(app);
    hotkey::listener::start_hotkey_listener(app);
    if (!app.window("main")) {
        start_deferred_work_once(app);
    }
    if (auto overlay = prepare_overlay(app); !overlay) {
        return overlay;
    }
    load_history(app);
    return manage_overlay_menu(app);
}

// Closing "main" or the overlay only hides it, so that its page keeps its state. The main page's first load
// starts the deferred work.
void on_window_event(shell::Window& window, shell::WindowEvent& event) {
    if (window.label() != "main" && window.label() != "overlay") {
        return;
    }
    if (event.kind == shell::WindowEventKind::Loaded && window.label() == "main") {
        start_deferred_work_once(window.app());
        return;
    }
    if (event.kind != shell::WindowEventKind::CloseRequested) {
        return;
    }
    shell::post([&app = window.app(), label = window.label()] {
        if (shell::Window* target = app.window(label)) {
            target->hide();
        }
    });
    event.prevent_close = true;
}

// Whether this run is under test automation. A build without the test hooks refuses the flag rather than
// start as something else than it was asked to be.
bool automation_requested(int argc, char** argv) {
    const bool asked = std::any_of(argv + std::min(argc, 1), argv + argc,
                                   [](const char* a) { return a == std::string_view("--automation"); });
    if (asked && !automation::available()) {
        logging::line("quillorbant", "--automation is accepted by test builds only; this build does not start with it");
        shell::exit_process(shell::exit_usage);
    }
    return asked;
}

// The context is long straight-line construction: it gets a thread with a large stack of its own. A context
// that cannot be built ends the process.
app_context::AppContext build_context() {
    std::optional<app_context::AppContext> context;
    bool started = false;
    const bool built = threads::run_with_stack("app-context", 8u << 20, [&] {
        started = true;
        context = app_context::build(embedded_assets::table());
    });
    if (!started) {
        shell::fatal("unable to create thread with 8MiB stack");
    }
    if (!built || !context) {
        logging::line("quillorbant", "the generated application context failed during its creation");
        shell::exit_process(shell::exit_fatal);
    }
    return std::move(*context);
}

// Crash reporting, before every other step: the client, made the process-wide one, then the native crash
// handler and its companion. An endpoint that does not parse ends start-up. Without a companion the
// application runs without native crash reports. In a process the companion started to report a crash,
// start-up goes no further: its client (which keeps no session: the run it reports on has one) sends the
// report and the process ends.
struct CrashReporting {
    crash::Client client;
    tl::expected<crash::handler::Handler, std::string> handler;
};

// The service's rate limits, kept for the next start and for the process that reports a native crash.
constexpr const char* crash_rate_limits_file = "crash_rate_limits.json";

CrashReporting start_crash_reporting() {
    auto endpoint = crash::parse_endpoint(automation::crash_endpoint().value_or(QUILLORBANT_CRASH_ENDPOINT));
    if (!endpoint) {
        shell::fatal(endpoint.error());
    }
    crash::Settings settings = crash::product_settings(QUILLORBANT_VERSION);
    if (auto data_dir = app_dir::resolve()) {
        settings.rate_limits_file = *data_dir / crash_rate_limits_file;
    }
    if (const auto dump = crash::handler::dump_descriptor()) {
        settings.session = false;
        crash::handler::report_dump(*dump, *endpoint ? crash::Client::start(**endpoint, settings) : crash::Client());
    }
    if (!*endpoint) {
        return {crash::Client(), crash::handler::Handler{}};
    }
    settings.held = true; // until the main page has loaded (start_deferred_work_once)
    CrashReporting reporting{crash::Client::start(**endpoint, settings), crash::handler::start()};
    crash::set_process_client(reporting.client);
    if (reporting.handler) {
        crash::handler::arm(*reporting.handler, reporting.client);
    }
    return reporting;
}

shell::Hooks hooks() {
    shell::Hooks hooks;
    hooks.plugins = shell::fs_plugin::handlers();
    hooks.dispatch = dispatch_command;
    hooks.window_event = on_window_event;
    hooks.menu_event = overlay_window::handle_overlay_menu_event;
    hooks.setup = setup;
    return hooks;
}

} // namespace

std::span<const shell::Command> command_table() {
    return table();
}

bool dispatch_command(shell::CommandRequest request) {
    const shell::Command* found = find_command(request.command);
    if (!found) {
        return false;
    }
    const AppHandle& app = *request.app;
    switch (found->mode) {
    case Mode::Sync:
        answer(*found, request);
        break;
    case Mode::Async:
        app.runtime().spawn(std::string(found->name),
                            [&command = *found, request = std::move(request)] { answer(command, request); });
        break;
    case Mode::Thread: {
        // The request is shared so that it can still be answered when no thread can be started.
        auto shared = std::make_shared<shell::CommandRequest>(std::move(request));
        if (!app.runtime().spawn_thread(std::string(found->name),
                                        [&command = *found, shared] { answer(command, *shared); })) {
            shared->respond(
                tl::unexpected(fmt::format("command {} failed: no thread could be started", shared->command)));
        }
        break;
    }
    }
    return true;
}

void run(int argc, char** argv) {
    // Every dictation frees and allocates blocks of megabytes (a model's tensors, its decoding state, the
    // recording). glibc raises its mmap threshold to the largest mapped block freed so far, and from then on
    // takes such blocks from its per-thread arenas, whose holes it seldom gives back: the program's resident
    // memory grew by 9 to 17 MB every 100 dictations. A fixed threshold keeps them mapped and returned when freed.
    mallopt(M_MMAP_THRESHOLD, mmap_threshold_bytes);
    const bool automation = automation_requested(argc, argv);
    if (!automation) {
        // Nothing outside a test run may reach the web views through the inspector.
        for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_PIPE"}) {
            ::unsetenv(name);
        }
    }
    // Kept for the whole run.
    const CrashReporting crash_reporting = start_crash_reporting();

    // The recogniser's own log output never reaches standard error.
    whisper::context::silence_library_logs();
    auto instance = std::make_shared<InstanceLocks>(take_instance_locks());
    // Under the locks no other instance writes here: what a crash left half written can go, and what an earlier
    // version made readable to others becomes the user's alone.
    if (auto data_dir = app_dir::resolve()) {
        stored_file::make_private(*data_dir);
        stored_file::remove_stale_partials(*data_dir);
    }

    auto state = AppState::create();
    auto context = build_context();
    auto app_hooks = hooks();
    shell::crash_plugin::install(app_hooks, crash_reporting.client);
    if (automation) {
        automation::add_plugin(app_hooks, context);
    }
    auto app = shell::App::build(std::move(context), std::move(app_hooks), {automation});
    if (!app) {
        shell::fatal(fmt::format("running the application failed: {}", app.error()));
    }
    (*app)->managed().manage(state);
    (*app)->managed().manage(std::move(instance));
    app->release()->run();
}

} // namespace quillorbant
