// A program with the native crash handler as the application has it, for the companion's tests. Started with the
// companion's path, it starts the companion, hands it a session, prints the companion's process id and crashes
// when a line arrives on its standard input. Started again by the companion with the dump, it reports it to the
// endpoint in QUILLORBANT_TEST_CRASH_ENDPOINT, as the application's start-up does.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "crash/client.hpp"
#include "crash/endpoint.hpp"
#include "crash/handler.hpp"

namespace {

// A real SIGSEGV: the sanitizers' null check would otherwise end the program with a report of its own.
[[gnu::no_sanitize("undefined")]] void write_through_null() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

} // namespace

// Under AddressSanitizer the program's own crash handler, not the sanitizer's, must take that SIGSEGV. The
// sanitizer asks for these defaults as it starts; the environment's options still come on top of them.
extern "C" const char* __asan_default_options() {
    return "handle_segv=0";
}

int main(int argc, char** argv) {
    const char* text = std::getenv("QUILLORBANT_TEST_CRASH_ENDPOINT");
    const auto endpoint = crash::parse_endpoint(text ? text : "");
    if (!endpoint || !*endpoint) {
        std::fprintf(stderr, "crash_program: no endpoint\n");
        return 2;
    }
    crash::Settings settings = crash::product_settings("0.1.0");
    if (const auto dump = crash::handler::dump_descriptor()) {
        settings.session = false;
        crash::handler::report_dump(*dump, crash::Client::start(**endpoint, settings));
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: crash_program <companion>\n");
        return 2;
    }
    const auto handler = crash::handler::start(argv[1]);
    if (!handler) {
        std::fprintf(stderr, "crash_program: %s\n", handler.error().c_str());
        return 2;
    }
    settings.held = true; // its session goes to the companion, not to the receiver
    const auto client = crash::Client::start(**endpoint, settings);
    crash::handler::arm(*handler, client);
    std::printf("%d\n", static_cast<int>(handler->companion));
    std::fflush(stdout);
    char line = 0;
    if (::read(STDIN_FILENO, &line, 1) == 1) {
        write_through_null();
    }
    ::_exit(0);
}
