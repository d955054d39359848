#pragma once
// Pages outside the application, opened in the user's web browser. Their addresses are fixed by the build: a
// page asks for one by name and never hands over an address of its own.

#include <string>
#include <vector>

#include "errors.hpp"
#include "platform/process_launcher.hpp"

namespace commands::links {

// "https://" followed by the feedback address the build was configured with.
std::string feedback_page_url();

// The programs that open an address in the desktop's browser, tried in order with the address appended.
const std::vector<std::vector<std::string>>& browser_openers();

// Starts the browser on the feedback page and returns at once; an error when no opener can be started.
Result<void> open_feedback_page(platform::ProcessLauncher& launcher);

} // namespace commands::links
