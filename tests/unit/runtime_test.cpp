#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>

#include "runtime.hpp"
#include "support/stderr_capture.hpp"
#include "threads.hpp"

namespace {
using namespace std::chrono_literals;

TEST(RuntimeTest, BlockingWorkReturnsItsValueOrTheFailureAsText) {
    runtime::Runtime rt(1, 2);
    EXPECT_EQ(rt.spawn_blocking([] { return 42; }).get().value(), 42);
    auto failed = rt.spawn_blocking([]() -> int { throw std::runtime_error("disk on fire"); }).get();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "disk on fire");
}

TEST(RuntimeTest, AFailingTaskEndsOnlyItself) {
    runtime::Runtime rt(1, 1);
    test_support::StderrCapture log;
    std::promise<void> done;
    rt.spawn("bad", [] { throw std::runtime_error("boom"); });
    rt.spawn("good", [&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready) << "the pool's only thread ended";
    EXPECT_EQ(log.finish(), "[thread] bad ended: boom\n");
}

TEST(RuntimeTest, OwnThreadsLeaveThePoolsFreeAndAreAwaitedAtTheEnd) {
    std::atomic<bool> last_finished{false};
    {
        runtime::Runtime rt(1, 1);
        std::latch release(1);
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(rt.spawn_thread("long wait", [&] { release.wait(); }));
        }
        // With six long waits running, a task and the blocking work it waits for still run.
        std::latch ran(1);
        rt.spawn("stop", [&] {
            EXPECT_EQ(rt.spawn_blocking([] { return 1; }).get().value(), 1);
            ran.count_down();
        });
        ran.wait();
        ASSERT_TRUE(rt.spawn_thread("last", [&] {
            std::this_thread::sleep_for(50ms);
            last_finished = true;
        }));
        ASSERT_TRUE(rt.spawn_thread("bad", [] { throw std::runtime_error("only me"); }));
        release.count_down();
    }
    EXPECT_TRUE(last_finished.load()) << "the runtime ended before its own threads";
}

TEST(RuntimeTest, ACancelledTimerNeverRunsEvenWhenAlreadyDue) {
    std::atomic<int> fired{0};
    runtime::Runtime rt(1, 1);
    // The only task thread is held, so that each timer is due (and may have fired) when it is cancelled, but
    // none of the callbacks has begun.
    std::promise<void> release;
    rt.spawn("hold", [held = release.get_future().share()] { held.wait(); });
    for (int i = 0; i < 200; ++i) {
        rt.after(0ms, "cancelled", [&] { ++fired; }).cancel();
    }
    // Timers fire in the order of their deadlines onto the task thread, which runs tasks in turn: when this
    // one has run, every cancelled one has had its chance.
    std::promise<void> later;
    rt.after(20ms, "later", [&] { later.set_value(); });
    release.set_value();
    ASSERT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(fired.load(), 0);
}

TEST(ThreadsTest, ContainedFailuresAreReportedNotPropagated) {
    EXPECT_TRUE(threads::run_contained("ok", [] {}));
    EXPECT_FALSE(threads::run_contained("bad", [] { throw 7; }));
    std::atomic<bool> ran{false};
    EXPECT_TRUE(threads::run_with_stack("sized", 8u << 20, [&] { ran = true; }));
    EXPECT_TRUE(ran.load());
    test_support::StderrCapture log;
    EXPECT_FALSE(threads::run_with_stack("sized-bad", 1u << 20, [] { throw std::runtime_error("x"); }));
    threads::spawn("spawned", [] { throw std::runtime_error("only me"); }).join();
    EXPECT_EQ(log.finish(), "[thread] sized-bad ended: x\n[thread] spawned ended: only me\n");
}

} // namespace
