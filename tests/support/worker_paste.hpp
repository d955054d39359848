#pragma once
// The paste as the stop path makes it: from a worker thread, while the test's thread runs the GTK main loop.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "commands/recording.hpp"
#include "support/gtk_main.hpp"

namespace test_support {

// The paste's result and what it wrote to standard error meanwhile.
inline std::pair<Result<void>, std::string> paste_from_worker(const AppHandle& app, const std::string& text) {
    Result<void> result;
    std::atomic<bool> done = false;
    testing::internal::CaptureStderr();
    std::thread worker([&] {
        result = commands::recording::paste_on_main_thread(app, text);
        done = true;
    });
    EXPECT_TRUE(pump_until([&] { return done.load(); }, std::chrono::milliseconds(15'000)));
    worker.join();
    return {std::move(result), testing::internal::GetCapturedStderr()};
}

} // namespace test_support
