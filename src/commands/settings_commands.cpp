#include "commands/settings_commands.hpp"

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
    // A file that cannot be read is write_settings' to deal with; here it stands for the defaults.
    const auto stored = ::settings::read_settings(*path).value_or(AppSettings::defaults());
    // Only what differs from the stored record is checked, so that a value stored by an earlier version never
    // stops the saving of the others.
    if (auto fits = ::settings::check_limits(::settings::changes_between(stored, settings)); !fits) {
        return fits;
    }
    if (auto written = ::settings::write_settings(*path, settings); !written) {
        return written;
    }
    // The views that show settings read them again; a window that cannot be reached changes nothing here.
    (void)app.emit("overlay:settings_changed", nullptr);
    return {};
}

Result<AppSettings> update_settings(const AppHandle& app, const SettingsChanges& changes) {
    auto path = paths::settings_path(app);
    if (!path) {
        return unexpected(path.error());
    }
    if (auto fits = ::settings::check_limits(changes); !fits) {
        return unexpected(fits.error());
    }
    auto updated = ::settings::update_settings(
        *path, [&](AppSettings& s) { changes.apply_to(s); }, ::settings::Unreadable::SetAside);
    if (updated) {
        (void)app.emit("overlay:settings_changed", nullptr);
    }
    return updated;
}

Result<void> complete_onboarding(const AppHandle& app, const std::string& use_case, const std::string& active_model) {
    auto path = paths::settings_path(app);
    if (!path) {
        return unexpected(path.error());
    }
    auto flag = paths::onboarding_flag_path(app);
    if (!flag) {
        return unexpected(flag.error());
    }
    SettingsChanges chosen;
    chosen.default_mode = use_case;
    chosen.active_model = active_model;
    if (auto fits = ::settings::check_limits(chosen); !fits) {
        return fits;
    }
    // The flag is written like every stored file, so a link in its place is replaced, never written through.
    // Its failure is the I/O error's own text, without the "IO error: " frame, and undoes the settings change.
    const auto write_flag = [&]() -> Result<void> {
        return stored_file::write_text(*flag, "").map_error([](const AppError& e) {
            const auto* io = std::get_if<errors::IoError>(&e.payload);
            return AppError::message(io ? io->text() : e.display());
        });
    };
    auto updated = ::settings::update_settings(
        *path, [&](AppSettings& s) { chosen.apply_to(s); },
        // A damaged settings file must not keep the user in the onboarding for good.
        ::settings::Unreadable::SetAside, write_flag);
    if (!updated) {
        return unexpected(updated.error());
    }
    return {};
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
        if (device.supports_input && device.name) {
            names.push_back(*device.name);
        }
    }
    return names;
}

} // namespace commands::settings
