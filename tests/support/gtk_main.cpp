#include "support/gtk_main.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/linux/glib_ptr.hpp"

namespace test_support {

void init_gtk(const std::string& display) {
    static const std::string initialised = [&] {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        gdk_set_allowed_backends("x11");
        if (!gtk_init_check(nullptr, nullptr)) {
            throw std::runtime_error("gtk_init_check failed on " + display);
        }
        return display;
    }();
    if (initialised != display) {
        throw std::runtime_error("GTK is already initialised on " + initialised);
    }
}

void pump_pending() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each iteration blocks as the application's main loop does, so work handed to the main thread runs at once;
    // a 1 ms tick ends it at the latest, for `done` to be looked at again.
    const glib::Source tick(g_timeout_source_new(1));
    g_source_set_callback(
        tick.get(), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick.get(), nullptr);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

namespace {

gboolean run_task(gpointer task) {
    (*static_cast<std::function<void()>*>(task))();
    return G_SOURCE_REMOVE;
}

void free_task(gpointer task) {
    delete static_cast<std::function<void()>*>(task);
}

} // namespace

void GlibMainThread::post(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), free_task);
}

} // namespace test_support
