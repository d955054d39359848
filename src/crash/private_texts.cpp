#include "crash/private_texts.hpp"

#include "models/paths.hpp"
#include "settings.hpp"
#include "state.hpp"
#include "vocabulary.hpp"

namespace crash {

scrub::Private private_texts(const AppHandle& app) {
    scrub::Private p{scrub::home_directory(), {}};
    if (auto state = app.managed().try_get<AppState>()) {
        state->history.with([&](const std::vector<TranscriptionEntry>& history) {
            for (const auto& entry : history) {
                p.texts.push_back(entry.text);
            }
        });
        if (auto device = state->stream_device.get()) {
            p.texts.push_back(*device);
        }
    }
    if (auto vocab = vocabulary::read_vocab(app)) {
        p.texts.insert(p.texts.end(), vocab->terms.begin(), vocab->terms.end());
    }
    // A value left at its default says nothing about the user; every other one is theirs.
    const auto path = models::paths::settings_path(app);
    const auto settings = path ? settings::read_settings(*path) : Result<AppSettings>(tl::unexpected(path.error()));
    if (settings) {
        const AppSettings defaults = AppSettings::defaults();
        const std::pair<const std::string*, const std::string*> fields[] = {
            {&settings->active_model, &defaults.active_model},
            {&settings->default_mode, &defaults.default_mode},
            {&settings->theme, &defaults.theme},
            {&settings->overlay_color, &defaults.overlay_color},
            {&settings->overlay_accent_color, &defaults.overlay_accent_color},
        };
        for (const auto& [value, fallback] : fields) {
            if (*value != *fallback) {
                p.texts.push_back(*value);
            }
        }
        if (settings->microphone_device) {
            p.texts.push_back(*settings->microphone_device);
        }
    }
    return p;
}

} // namespace crash
