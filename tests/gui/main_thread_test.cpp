// The main thread's queue under a real GLib main loop: one FIFO for every posting thread.
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/main_thread.hpp"

namespace {

// Runs the default main context until `done` holds.
template <typename Done> void spin_until(Done done) {
    // Ten seconds on the monotonic clock, counted in microseconds: 10 * 1,000,000. A condition
    // that has not come true by then is left for the caller's own assertion to report.
    const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < end) {
        g_main_context_iteration(nullptr, TRUE);
    }
}

TEST(MainThreadTest, TasksFromManyThreadsRunInTheOrderTheyWerePosted) {
    shell::init_main_thread();
    constexpr int threads = 6;
    constexpr int per_thread = 2000;
    std::mutex post_order;
    long next_ticket = 0;
    std::vector<long> ran;
    std::atomic<bool> off_main{false};

    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i) {
                // Taking the ticket and posting under one lock fixes the order the queue must keep.
                std::lock_guard guard(post_order);
                // The init capture copies the ticket while the lock is held. Everything else is
                // captured by reference.
                shell::post([&, ticket = next_ticket++] {
                    off_main = off_main || !shell::is_main_thread();
                    // No lock here: both these tasks and the predicate below run on the main
                    // thread.
                    ran.push_back(ticket);
                });
            }
        });
    }
    // Draining starts while the threads are still posting, so posts and runs overlap until all 6 *
    // 2000 = 12,000 tasks have run.
    spin_until([&] { return ran.size() == threads * per_thread; });
    for (auto& p : posters) {
        p.join();
    }
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(threads * per_thread));
    for (std::size_t i = 0; i < ran.size(); ++i) {
        // Ticket i at index i rules out a lost, doubled or reordered task at once.
        ASSERT_EQ(ran[i], static_cast<long>(i));
    }
    EXPECT_FALSE(off_main);
}

TEST(MainThreadTest, ATaskPostedByATaskRunsAfterEverythingAlreadyQueued) {
    shell::init_main_thread();
    std::vector<int> order;
    shell::post([&] {
        order.push_back(1);
        // Task 2 is queued before the loop first turns, so this post lands behind it. Running it
        // inline would give 1, 3, 2.
        shell::post([&] { order.push_back(3); });
    });
    shell::post([&] { order.push_back(2); });
    spin_until([&] { return order.size() == 3; });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainThreadTest, InvokeRunsInlineOnTheMainThreadAndPostsFromOthers) {
    shell::init_main_thread();
    bool inline_ran = false;
    shell::invoke([&] { inline_ran = true; });
    // Checked before the loop turns, so only an inline call can pass.
    EXPECT_TRUE(inline_ran);

    std::atomic<bool> ran_on_main{false};
    // The join comes before the loop turns, so invoke on another thread must return without
    // waiting for its task.
    std::thread([&] { shell::invoke([&] { ran_on_main = shell::is_main_thread(); }); }).join();
    spin_until([&] { return ran_on_main.load(); });
    EXPECT_TRUE(ran_on_main);
}

} // namespace
