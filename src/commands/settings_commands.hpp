#pragma once
// The settings commands of the command surface.

#include <string>
#include <vector>

#include "app_handle.hpp"
#include "errors.hpp"
#include "platform/audio_input.hpp"
#include "settings.hpp"

namespace commands::settings {

Result<AppSettings> get_settings(const AppHandle& app);
Result<void> save_settings(const AppHandle& app, const AppSettings& settings);
// Changes only the fields named, in one cycle under the file's lock, and answers the settings as written. A
// settings file that cannot be read is set aside, and the change applies to the defaults.
Result<AppSettings> update_settings(const AppHandle& app, const SettingsChanges& changes);
Result<void> complete_onboarding(const AppHandle& app, const std::string& use_case, const std::string& active_model);
Result<bool> has_completed_onboarding(const AppHandle& app);
// Never fails: a platform that cannot enumerate its devices gives an empty list.
std::vector<std::string> list_input_devices_cmd(platform::AudioInput& audio);

// Whether anything exists at the flag path; start-up asks it before showing the overlay.
Result<bool> onboarding_is_complete(const AppHandle& app);

} // namespace commands::settings
