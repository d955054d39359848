/*
 * Starts an X server as a child process and learns through a pipe which display it chose. The
 * constructor blocks until that number has arrived or the deadline has passed, so a finished
 * object has a usable display name.
 */
#include "support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace test_support {

Xvfb::Xvfb() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    ChildOptions options;
    options.argv = {"Xvfb",    "-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten", "tcp",
                    "-screen", "0",          "1024x768x24"};
    options.keep_fd = fds[1];
    options.quiet = true;
    server_ = std::make_unique<Child>(options);
    // With this copy open, a server that dies early would never give end of file, and the loop
    // would wait out its deadline.
    close(fds[1]);

    // The server writes its display number and a line break once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (number.empty() || number.back() != '\n') {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{fds[0], POLLIN, 0};
        char c = 0;
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0 || read(fds[0], &c, 1) != 1) {
            close(fds[0]);
            throw std::runtime_error("Xvfb did not report a display");
        }
        number.push_back(c);
    }
    close(fds[0]);
    // Drops the line break that ended the loop: "7\n" becomes display ":7".
    number.pop_back();
    display_ = ":" + number;
}

Xvfb& shared_xvfb() {
    static Xvfb server;
    return server;
}

} // namespace test_support
