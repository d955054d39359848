#include "automation/automation.hpp"

namespace automation {

bool available() {
    return false;
}

void add_plugin(shell::Hooks&, app_context::AppContext&) {}

} // namespace automation
