/*
 * Hands the feedback address to a desktop opener, trying each in turn until one starts.
 */
#include "commands/links.hpp"

#include <fmt/format.h>

#include "usage_stats.hpp"

namespace commands::links {

std::string feedback_page_url() {
    return fmt::format("https://{}", usage_stats::feedback_address());
}

const std::vector<std::vector<std::string>>& browser_openers() {
    static const std::vector<std::vector<std::string>> openers = {{"xdg-open"}, {"gio", "open"}};
    return openers;
}

Result<void> open_feedback_page(platform::ProcessLauncher& launcher) {
    const std::string url = feedback_page_url();
    std::string last_error;
    // Each argv is a copy, so appending the address leaves the shared list unchanged; the second
    // attempt becomes gio open followed by the address.
    for (auto argv : browser_openers()) {
        argv.push_back(url);
        auto started = launcher.start_detached(argv);
        if (started) {
            return {};
        }
        // Overwritten by each failure, so the final message gives only the last opener's reason.
        last_error = started.error();
    }
    return tl::unexpected(
        AppError::message(fmt::format("No web browser could be started for {}: {}", url, last_error)));
}

} // namespace commands::links
