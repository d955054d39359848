/*
 * Reads and writes the settings file for the command layer, marks the onboarding as done with a
 * flag file, and lists the usable input devices. Each command that touches a file first resolves
 * its path from the app handle and hands a failure back unchanged. Of the two commands that change
 * settings, save_settings alone tells the views; completing the onboarding emits no event.
 */
#include "commands/settings.hpp"

#include <fcntl.h>

#include "file_descriptor.hpp"
#include "models/paths.hpp"
#include "stored_file.hpp"

namespace commands::settings {
namespace paths = models::paths;

Result<AppSettings> get_settings(const AppHandle& app) {
    return paths::settings_path(app).and_then(::settings::read_settings);
}

Result<void> save_settings(const AppHandle& app, const AppSettings& settings) {
    auto path = paths::settings_path(app);
    if (!path) {
        return unexpected(path.error());
    }
    // The event below follows a successful write only, so a failed save does not make the views
    // read the file again.
    if (auto written = ::settings::write_settings(*path, settings); !written) {
        return written;
    }
    // The views that show settings read them again; a window that cannot be reached changes nothing here.
    (void)app.emit("overlay:settings_changed", nullptr);
    return {};
}

namespace {

// Creates or empties the flag file. Its failure is the I/O error's own text, without the "IO error: " frame.
Result<void> write_flag(const std::filesystem::path& flag) {
    std::error_code ec;
    std::filesystem::create_directories(flag.parent_path(), ec);
    if (ec) {
        return unexpected(AppError::message(errors::IoError::from_error_code(ec).text()));
    }
    // The open does all the work: it creates the file or truncates it, and the descriptor is then
    // discarded so that the result carries no value.
    return FileDescriptor::open(flag.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)
        .map([](FileDescriptor) {})
        .map_error([](const errors::IoError& e) { return AppError::message(e.text()); });
}

} // namespace

Result<void> complete_onboarding(const AppHandle& app, const std::string& use_case, const std::string& active_model) {
    auto path = paths::settings_path(app);
    if (!path) {
        return unexpected(path.error());
    }
    // Both fields change in one update, and the flag is written only after that update succeeded,
    // so a failure here leaves the flag as it was.
    auto updated = ::settings::update_settings(*path, [&](AppSettings& s) {
        s.default_mode = use_case;
        s.active_model = active_model;
    });
    if (!updated) {
        return unexpected(updated.error());
    }
    auto flag = paths::onboarding_flag_path(app);
    if (!flag) {
        return unexpected(flag.error());
    }
    return write_flag(*flag);
}

Result<bool> onboarding_is_complete(const AppHandle& app) {
    return paths::onboarding_flag_path(app).map(
        [](const std::filesystem::path& flag) { return stored_file::exists(flag); });
}

Result<bool> has_completed_onboarding(const AppHandle& app) {
    return onboarding_is_complete(app);
}

std::vector<std::string> list_input_devices_cmd(platform::AudioInput& audio) {
    std::vector<std::string> names;
    auto devices = audio.devices();
    if (!devices) {
        return names;
    }
    for (const auto& device : *devices) {
        // A device without a name is left out, since the name is all that the caller receives.
        if (device.supports_input && device.name) {
            names.push_back(*device.name);
        }
    }
    return names;
}

} // namespace commands::settings
