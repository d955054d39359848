/*
 * Supplies the inert side of the automation interface: nothing is registered, granted, listed or
 * overridden.
 */
#include "automation/automation.hpp"

namespace automation {

bool available() {
    return false;
}

void add_plugin(shell::Hooks&, app_context::AppContext&) {}

std::span<const shell::Command> commands() {
    return {};
}

std::optional<std::string> crash_endpoint() {
    return std::nullopt;
}

} // namespace automation
