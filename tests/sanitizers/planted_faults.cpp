// Faults planted for the sanitizers to find, run under the project's suppressions: a leak made inside a main-loop
// callback and a race between a worker and an idle callback. A suppression broad enough to hide a fault of ours
// (one naming a whole library, whose frames sit under every callback) hides these too, and their tests fail.

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

void* volatile last_block = nullptr; // read by nothing: keeps the compiler from dropping the allocation

gboolean leak_in_callback(gpointer loop) {
    void* block = std::malloc(4096);
    std::memset(block, 1, 4096);
    last_block = block;
    last_block = nullptr; // the only pointer gone: a leak
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

int unguarded = 0;
// Relaxed: it tells the callback when to look, and orders nothing, so the read below races with the write.
std::atomic<bool> written{false};

gboolean read_in_callback(gpointer loop) {
    if (!written.load(std::memory_order_relaxed)) {
        return G_SOURCE_CONTINUE;
    }
    std::printf("read %d\n", unguarded);
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view fault = argc > 1 ? argv[1] : "";
    if (fault != "leak" && fault != "race") {
        std::fprintf(stderr, "usage: %s leak|race\n", argv[0]);
        return 2;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread worker;
    if (fault == "leak") {
        g_idle_add(leak_in_callback, loop);
    } else {
        worker = std::thread([] {
            unguarded = 42;
            written.store(true, std::memory_order_relaxed);
        });
        g_idle_add(read_in_callback, loop);
    }
    g_main_loop_run(loop);
    if (worker.joinable()) {
        worker.join();
    }
    g_main_loop_unref(loop);
    return 0;
}
