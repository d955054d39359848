#pragma once
// The web-view application shell on GTK 3 and WebKitGTK: the windows of the application context, each with
// its web view, bridge and message handler; the embedded front end; events to every window; managed state;
// the task runtime; and the main loop that owns the process until it exits.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "app_handle.hpp"
#include "config/app_context.hpp"
#include "shell/command.hpp"
#include "shell/main_thread.hpp"
#include "shell/scheme.hpp"

namespace shell {

class Window;
class App;

// Loaded: the window's page (and what it pulls in) has finished loading, or failed to.
enum class WindowEventKind { CloseRequested, Moved, Resized, Focused, Unfocused, Loaded };

struct WindowEvent {
    WindowEventKind kind;
    bool prevent_close = false; // set by the hook to keep the window alive on a close request
};

struct Hooks {
    // Answers every application command a page may call; false: the name is unknown.
    std::function<bool(CommandRequest)> dispatch;
    std::function<void(Window&, WindowEvent&)> window_event;
    // Every menu event of the process, by the chosen item's id.
    std::function<void(const AppHandle&, std::string_view id)> menu_event;
    // Once, on the main thread, when the loop is ready and every window exists. An error ends start-up.
    std::function<tl::expected<void, std::string>(App&)> setup;
    // Scripts of plug-ins (the crash reporter's watcher), injected into every page after the bridge and before the
    // page's own scripts.
    std::vector<std::string> page_scripts;
    // Scripts of plug-ins that pages load themselves when they need them (the crash reporter), served beside
    // the front end's own files, by path ("/crash-reporter.js").
    scheme::Scripts served_scripts;
    // Plug-in commands ("<plugin>:<operation>"), answered like application commands.
    std::map<std::string, std::function<Reply(const AppHandle&, const json_io::Json& args)>, std::less<>> plugins;
};

struct Options {
    bool automation = false; // allow WebDriver control of the windows (test builds only)
};

class App final : public AppHandle {
public:
    // Opens the display and prepares the web context; fails with the shell's error.
    static tl::expected<std::unique_ptr<App>, std::string> build(app_context::AppContext context, Hooks hooks,
                                                                 Options options);
    ~App() override;

    // AppHandle
    tl::expected<std::filesystem::path, std::string> app_data_dir() const override;
    tl::expected<void, std::string> emit(std::string_view event, const json_io::Json& payload) const override;
    ManagedState& managed() const override { return managed_; }
    MainThread& main_thread() const override { return main_thread_; }
    runtime::Runtime& runtime() const override { return *runtime_; }
    void request_exit(int code) const override;

    // The window with that label, or null. Main thread only.
    Window* window(std::string_view label) const;
    const app_context::AppContext& context() const { return context_; }
    const Hooks& hooks() const { return hooks_; }
    // Forwards a menu event to the menu-event hook. Main thread only.
    void menu_event(std::string_view id);

    // Runs the main loop: starts the application from it, then serves until the process exits.
    [[noreturn]] void run();
    // What run does first, on the main thread: creates the windows, then calls the setup hook. For callers
    // that run the main loop themselves (tests).
    void start();

    // The shell's internals; used by Window.
    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    App(app_context::AppContext context, Hooks hooks, Options options);
    void create_windows();
    void call_setup();

    app_context::AppContext context_;
    Hooks hooks_;
    Options options_;
    mutable ManagedState managed_;
    mutable MainLoopThread main_thread_;
    std::unique_ptr<runtime::Runtime> runtime_;
    std::unique_ptr<Impl> impl_;
};

} // namespace shell
