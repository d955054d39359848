/*
 * Fills the shell's hooks with two scripts and two commands that pass page records to the crash
 * client. The install function adds the watcher to the page scripts, serves the reporter with its
 * debug switch off, and binds the commands. Each command checks its argument's shape, then its
 * size, and only then calls the client; a failed check returns to the page as error text.
 */
#include "shell/crash_plugin.hpp"

#include <fmt/format.h>

#include "config/app_context.hpp"

namespace shell::crash_plugin {

// Generated from the reporter's two bundles (cmake/crash_reporter.cmake).
extern const std::string_view watch_source;
extern const std::string_view reporter_source;

namespace {

using json_io::Json;

constexpr std::string_view placeholder = "__DEBUG__";

// The limit is inclusive: 1048576 bytes pass, one more is refused.
tl::expected<void, std::string> within_limit(std::string_view what, std::size_t bytes) {
    if (bytes > max_record_bytes) {
        return tl::unexpected(fmt::format("{} refused: {} bytes is more than the {} bytes a page may hand over", what,
                                          bytes, max_record_bytes));
    }
    return {};
}

} // namespace

std::string page_script(bool debug) {
    std::string script(reporter_source);
    // Only the first placeholder is replaced; a bundle without one is returned unchanged.
    if (const auto at = script.find(placeholder); at != std::string::npos) {
        script.replace(at, placeholder.size(), debug ? "true" : "false");
    }
    return script;
}

void install(Hooks& hooks, const crash::Client& client) {
    if (!client.enabled()) {
        return;
    }
    hooks.page_scripts.emplace_back(watch_source);
    hooks.served_scripts[std::string(reporter_path)] = page_script(false);
    hooks.plugins[std::string(app_context::ops::crash_envelope)] = [client](const AppHandle&,
                                                                            const Json& args) -> Reply {
        auto envelope = args.is_object() ? json_io::string_field(args, "envelope")
                                         : tl::unexpected(json_io::invalid_type(args, "a map"));
        if (!envelope) {
            return tl::unexpected(fmt::format("invalid args `envelope`: {}", envelope.error().text()));
        }
        // An oversized envelope skips capture_envelope, since and_then passes the error straight
        // on to the page.
        return within_limit("envelope", envelope->size())
            .and_then([&] { return client.capture_envelope(*envelope); })
            .map([] { return Json(nullptr); });
    };
    hooks.plugins[std::string(app_context::ops::crash_breadcrumb)] = [client](const AppHandle&,
                                                                              const Json& args) -> Reply {
        const Json* crumb = args.is_object() ? json_io::optional_field(args, "breadcrumb") : nullptr;
        if (!crumb || !crumb->is_object()) {
            return tl::unexpected(std::string("invalid args `breadcrumb`: expected a breadcrumb record"));
        }
        // The breadcrumb arrives parsed, so it is measured by its compact text: {"a": 1} counts as
        // 7 bytes.
        return within_limit("breadcrumb", json_io::dump_compact(*crumb).size()).map([&] {
            client.add_breadcrumb(*crumb);
            return Json(nullptr);
        });
    };
}

} // namespace shell::crash_plugin
