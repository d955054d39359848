/*
 * Works out the data directory from the environment, falling back to the password database, and
 * touches no file of its own.
 */
#include "app_dir.hpp"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace app_dir {
namespace {

std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        return home;
    }
    // Holds the strings that entry points to, so pw_dir must be copied into the returned path
    // before this goes away.
    std::vector<char> buffer(16 * 1024);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry; only a null found tells that apart.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

} // namespace

tl::expected<std::filesystem::path, std::string> resolve(std::string_view app_identifier) {
    // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        return std::filesystem::path(xdg) / app_identifier;
    }
    const auto home = home_dir();
    // An empty path is how home_dir reports failure.
    if (home.empty()) {
        return tl::unexpected(std::string("unknown path"));
    }
    return home / ".local" / "share" / app_identifier;
}

} // namespace app_dir
