#include "commands/settings.hpp"

#include <fcntl.h>

#include "file_descriptor.hpp"
#include "models/paths.hpp"
#include "stored_file.hpp"

namespace commands::settings {
namespace paths = models::paths;

CommandResult<AppSettings> get_settings(const AppHandle& app) {
    return paths::settings_path(app).and_then(::settings::read_settings).map_error([](const AppError& e) {
        return e.display();
    });
}

CommandResult<void> save_settings(const AppHandle& app, const AppSettings& settings) {
    auto path = paths::settings_path(app);
    if (!path) {
        return tl::unexpected(path.error().display());
    }
    if (auto written = ::settings::write_settings(*path, settings); !written) {
        return tl::unexpected(written.error().display());
    }
    // The views that show settings read them again; a window that cannot be reached changes nothing here.
    (void)app.emit("overlay:settings_changed", nullptr);
    return {};
}

namespace {

// Creates or empties the flag file; the failure is the I/O error's own text.
tl::expected<void, std::string> write_flag(const std::filesystem::path& flag) {
    std::error_code ec;
    std::filesystem::create_directories(flag.parent_path(), ec);
    if (ec) {
        return tl::unexpected(errors::IoError::from_error_code(ec).text());
    }
    return FileDescriptor::open(flag.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)
        .map([](FileDescriptor) {})
        .map_error([](const errors::IoError& e) { return e.text(); });
}

} // namespace

CommandResult<void> complete_onboarding(const AppHandle& app, const std::string& use_case,
                                        const std::string& active_model) {
    auto path = paths::settings_path(app);
    if (!path) {
        return tl::unexpected(path.error().display());
    }
    auto updated = ::settings::update_settings(*path, [&](AppSettings& s) {
        s.default_mode = use_case;
        s.active_model = active_model;
    });
    if (!updated) {
        return tl::unexpected(updated.error().display());
    }
    auto flag = paths::onboarding_flag_path(app);
    if (!flag) {
        return tl::unexpected(flag.error().display());
    }
    return write_flag(*flag);
}

CommandResult<bool> onboarding_is_complete(const AppHandle& app) {
    return paths::onboarding_flag_path(app)
        .map([](const std::filesystem::path& flag) { return stored_file::exists(flag); })
        .map_error([](const AppError& e) { return e.display(); });
}

CommandResult<bool> has_completed_onboarding(const AppHandle& app) {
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
