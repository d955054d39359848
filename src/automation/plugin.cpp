/*
 * Gives test runs ways to provoke faults and event load. For its plug-in operations, add_plugin
 * stores a handler in the shell's table and a grant for the main window under the same key.
 * Handlers check their arguments before acting, and bursts and thread exceptions run on detached
 * threads. The entries of commands() are only granted here, as they are served from that list.
 */
#include "automation/automation.hpp"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "threads.hpp"

namespace automation {
namespace {

constexpr std::uint64_t max_burst = 100'000;

void throw_from_command(const std::string& message) {
    throw std::runtime_error(message);
}

} // namespace

bool available() {
    return true;
}

void add_plugin(shell::Hooks& hooks, app_context::AppContext& context) {
    constexpr std::string_view key = "automation:emit_burst";
    context.access.allowed[std::string(key)] = {"main"};
    hooks.plugins[std::string(key)] = [](const AppHandle& app, const json_io::Json& args) -> shell::Reply {
        auto event = json_io::string_field(args, "event");
        auto payload = json_io::string_field(args, "payload");
        auto count = json_io::u64_field(args, "count");
        if (!event || !payload || !count) {
            return tl::unexpected(std::string("emit_burst takes event, payload and count"));
        }
        // Every event waits in the main thread's queue until it is delivered: a huge count would only grow it.
        if (*count > max_burst) {
            // The limit is inclusive: 100,000 events pass and 100,001 are refused.
            return tl::unexpected(fmt::format("emit_burst sends at most {} events", max_burst));
        }
        threads::spawn("e2e-emitter", [&app, event = *event, payload = *payload, count = *count] {
            // Numbers the events from 0 to count - 1, so a receiver can check order and
            // completeness. A failed emit is ignored and the burst goes on.
            for (std::uint64_t i = 0; i < count; ++i) {
                (void)app.emit(event, json_io::Json{{"seq", i}, {"text", payload}});
            }
        }).detach();
        // The answer does not wait for the thread, so events may still be on their way when the
        // caller has it.
        return json_io::Json(nullptr);
    };
    constexpr std::string_view thrower = "automation:throw_on_thread";
    context.access.allowed[std::string(thrower)] = {"main"};
    hooks.plugins[std::string(thrower)] = [](const AppHandle&, const json_io::Json& args) -> shell::Reply {
        auto message = json_io::string_field(args, "message");
        if (!message) {
            return tl::unexpected(std::string("throw_on_thread takes message"));
        }
        // The exception is raised on the new thread, so it cannot come back through this reply;
        // the caller gets null.
        threads::spawn("e2e-thrower", [message = *message] { throw std::runtime_error(message); }).detach();
        return json_io::Json(nullptr);
    };
    // Taking the names from the list itself means a command added there is granted without a
    // change here.
    for (const auto& command : commands()) {
        context.access.allowed[std::string(command.name)] = {"main"};
    }
    constexpr std::string_view fault = "automation:fault";
    context.access.allowed[std::string(fault)] = {"main"};
    hooks.plugins[std::string(fault)] = [](const AppHandle&, const json_io::Json&) -> shell::Reply {
        // Read at run time, so that the compiler cannot turn the write into a trap of another kind.
        static int* volatile nowhere = nullptr;
        *nowhere = 1;
        return json_io::Json(nullptr);
    };
}

std::span<const shell::Command> commands() {
    // Static, because the returned span refers to this storage and must stay valid after the call.
    static const std::vector<shell::Command> list = {
        shell::command("automation_throw", shell::Mode::Sync, &throw_from_command, shell::arg<std::string>("message")),
    };
    return list;
}

std::optional<std::string> crash_endpoint() {
    const char* endpoint = std::getenv("QUILLORBANT_TEST_CRASH_ENDPOINT");
    // A variable that is set but empty still gives a value; only an unset one gives none.
    return endpoint ? std::optional<std::string>(endpoint) : std::nullopt;
}

} // namespace automation
