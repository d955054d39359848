#include "shell/main_thread.hpp"

#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <glib.h>

#include "shell/exit.hpp"

namespace shell {
namespace {

std::thread::id main_id;

struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool scheduled = false; // an idle source is pending and will drain the queue
};

Queue& queue() {
    static Queue* q = new Queue(); // never destroyed: threads may post while the process exits
    return *q;
}

// Runs what was queued when the source fired; tasks posted meanwhile get a source of their own, after these.
gboolean drain(gpointer) {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard guard(queue().mutex);
        batch.swap(queue().tasks);
        queue().scheduled = false;
    }
    for (auto& task : batch) {
        run_or_die("main-thread task", task);
    }
    return G_SOURCE_REMOVE;
}

} // namespace

void init_main_thread() {
    main_id = std::this_thread::get_id();
}

bool is_main_thread() {
    return std::this_thread::get_id() == main_id;
}

void post(std::function<void()> task) {
    std::lock_guard guard(queue().mutex);
    queue().tasks.push_back(std::move(task));
    if (!queue().scheduled) {
        queue().scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
    }
}

void invoke(std::function<void()> task) {
    if (is_main_thread()) {
        run_or_die("main-thread task", task);
    } else {
        post(std::move(task));
    }
}

void assert_main_thread(const char* function, const char* file, int line) {
    if (!is_main_thread()) {
        fatal(fmt::format("{} called off the main thread ({}:{})", function, file, line));
    }
}

} // namespace shell
