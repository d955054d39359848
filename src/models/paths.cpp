/*
 * Joins fixed names onto the application data directory; every path goes through the same
 * directory lookup, so a failure there reaches the caller as the same error.
 */
#include "models/paths.hpp"

namespace models::paths {
namespace {
Result<std::filesystem::path> entry(const AppHandle& app, const char* name) {
    // The lambda runs only when the lookup succeeded; map passes an error through untouched.
    return app_data_dir(app).map([name](const std::filesystem::path& dir) { return dir / name; });
}
} // namespace

Result<std::filesystem::path> app_data_dir(const AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) {
        // The handle's error is text, so it is wrapped into an AppError here.
        return tl::unexpected(AppError::settings("app data dir: " + dir.error()));
    }
    return *dir;
}

Result<std::filesystem::path> models_dir(const AppHandle& app) {
    return entry(app, "whisper-models");
}
Result<std::filesystem::path> vocab_path(const AppHandle& app) {
    return entry(app, "dictation_vocab.json");
}
Result<std::filesystem::path> settings_path(const AppHandle& app) {
    return entry(app, "settings.json");
}
Result<std::filesystem::path> onboarding_flag_path(const AppHandle& app) {
    return entry(app, "onboarding_complete");
}

} // namespace models::paths
