#pragma once
// Drives tests/support/paste_target_main.cpp: a GTK text entry in a process of its own on a given display.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_home.hpp"

namespace test_support {

class PasteTarget {
public:
    struct Line {
        std::chrono::steady_clock::time_point at; // when this process read it
        std::string text;                         // as printed, with the target's escapes undone
    };

    // `args` go to the target: "--pty" makes it hold a pseudo-terminal master.
    explicit PasteTarget(const std::string& display, const std::vector<std::string>& args = {});
    ~PasteTarget();

    pid_t pid() const { return child_.pid(); }
    void send(const std::string& command);
    // The next unseen line that `match` accepts, looking again every millisecond (calling `idle` in between, e.g.
    // to run the caller's main loop) until `timeout`; none on the time-out.
    std::optional<Line> wait_line(const std::function<bool(const std::string&)>& match,
                                  std::chrono::milliseconds timeout, const std::function<void()>& idle = {});
    // Waits until the entry holds exactly `text`.
    std::optional<Line> wait_text(const std::string& text, std::chrono::milliseconds timeout,
                                  const std::function<void()>& idle = {});

private:
    TempHome home_; // its private HOME and XDG directories
    Child child_;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<Line> lines_;
    std::size_t seen_ = 0;
};

} // namespace test_support
