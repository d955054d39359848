/*
 * Ends the process on request or on failure: run_or_die turns exceptions into fatal, which logs
 * and reports before exit_process leaves.
 */
#include "shell/exit.hpp"

#include <cstdio>
#include <exception>

#include <unistd.h>

#include "crash/client.hpp"
#include "log.hpp"

namespace shell {

void exit_process(int code) {
    // _exit does not flush stdio buffers, so text still held there would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

void fatal(std::string_view message) {
    logging::line("quillorbant", "fatal: {}", message);
    crash::report_fatal("fatal error", message);
    exit_process(exit_fatal);
}

void run_or_die(std::string_view what, const std::function<void()>& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        fatal(fmt::format("{} failed: {}", what, e.what()));
    } catch (...) {
        fatal(fmt::format("{} failed", what));
    }
}

} // namespace shell
