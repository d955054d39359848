#include "automation/automation.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "threads.hpp"

namespace automation {
namespace {

constexpr std::uint64_t max_burst = 100'000;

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
            return tl::unexpected(fmt::format("emit_burst sends at most {} events", max_burst));
        }
        threads::spawn("e2e-emitter", [&app, event = *event, payload = *payload, count = *count] {
            for (std::uint64_t i = 0; i < count; ++i) {
                (void)app.emit(event, json_io::Json{{"seq", i}, {"text", payload}});
            }
        }).detach();
        return json_io::Json(nullptr);
    };
}

} // namespace automation
