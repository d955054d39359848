#include "support/gtk_main.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <stdexcept>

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
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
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
