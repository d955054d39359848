#include "support/gtk_main.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "platform/linux/glib_ptr.hpp"

namespace test_support {

void init_gtk(const std::string& display) {
    static const std::string initialised = [&] {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        // Through the environment: the shell sets its allowed backends again when a test builds it, and GDK
        // drops its copy of an earlier setting without freeing it.
        setenv("GDK_BACKEND", "x11", 1);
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

// Tasks wait in a queue of ours under a lock the race detector sees, so that what a worker wrote before
// posting is ordered before the task that reads it; GLib's own locking is invisible to the detector.
struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool scheduled = false; // an idle source is pending and will drain the queue
};

Queue& queue() {
    static Queue* q = new Queue(); // never destroyed: workers may post while the test process exits
    return *q;
}

gboolean drain(gpointer) {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard guard(queue().mutex);
        batch.swap(queue().tasks);
        queue().scheduled = false;
    }
    for (auto& task : batch) {
        task();
    }
    return G_SOURCE_REMOVE;
}

} // namespace

void GlibMainThread::post(std::function<void()> task) {
    std::lock_guard guard(queue().mutex);
    queue().tasks.push_back(std::move(task));
    if (!queue().scheduled) {
        queue().scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
    }
}

} // namespace test_support
