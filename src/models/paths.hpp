#pragma once
// Names the files and directories inside the application data directory. Creates nothing.

#include <filesystem>

#include "app_handle.hpp"
#include "errors.hpp"

namespace models::paths {

// The application data directory itself; a failure is `Settings` "app data dir: <why>".
Result<std::filesystem::path> app_data_dir(const AppHandle& app);

Result<std::filesystem::path> models_dir(const AppHandle& app);
Result<std::filesystem::path> vocab_path(const AppHandle& app);
Result<std::filesystem::path> settings_path(const AppHandle& app);
Result<std::filesystem::path> onboarding_flag_path(const AppHandle& app);

} // namespace models::paths
