#pragma once
// The user's settings and the file "settings.json" that keeps them.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "errors.hpp"
#include "json_io.hpp"

namespace settings {

struct OverlayPosition {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const OverlayPosition&) const = default;
};

// Whether a whole record must hold a key, or an absent key keeps its default.
enum class Presence { Required, Defaulted };
// The longest text a field takes, in bytes, for a field without a limit of its own.
inline constexpr std::size_t no_limit = std::numeric_limits<std::size_t>::max();

// The settings, one row a field in the file's order: X(type, name, default, presence, longest text in bytes). An
// optional field is left out of the file while it is none. The records, the reader, the writer and the limits are
// all made from these rows, and tests/unit/settings_fields_test.cpp holds the front end's AppSettings
// (ui/src/types.ts) and defaults to them.
#define QUILLORBANT_SETTINGS_FIELDS(X)                                                                                 \
    X(std::string, active_model, "base.en", Required, no_limit) /* a catalogue id, checked as such */                  \
    X(std::string, default_mode, "general", Required, 1024)                                                            \
    X(OverlayPosition, overlay_position, {}, Required, no_limit) /* (0, 0): no position saved */                       \
    X(bool, overlay_hidden, false, Required, no_limit)                                                                 \
    X(std::optional<std::uint64_t>, overlay_hidden_until, std::nullopt, Defaulted, no_limit) /* ms since the epoch */  \
    X(std::optional<std::string>, microphone_device, std::nullopt, Defaulted, 4096) /* none: the default input */      \
    X(std::string, theme, "dark", Defaulted, 1024)                                                                     \
    X(std::string, overlay_color, "#141414", Defaulted, 1024)                                                          \
    X(std::string, overlay_accent_color, "#ffffff", Defaulted, 1024)

struct AppSettings {
    static AppSettings defaults() { return {}; }
    bool operator==(const AppSettings&) const = default;

// A member's type and name cannot be bracketed. Each use names the columns it needs.
#define QUILLORBANT_SETTINGS_MEMBER(type, name, initial, ...) type name = initial; // NOLINT(bugprone-macro-parentheses)
    QUILLORBANT_SETTINGS_FIELDS(QUILLORBANT_SETTINGS_MEMBER)
#undef QUILLORBANT_SETTINGS_MEMBER
};

// The keys of the settings, in the file's order.
inline constexpr std::array field_names = {
#define QUILLORBANT_SETTINGS_NAME(type, name, ...) std::string_view(#name),
    QUILLORBANT_SETTINGS_FIELDS(QUILLORBANT_SETTINGS_NAME)
#undef QUILLORBANT_SETTINGS_NAME
};

// Keys in the file's order; the optional ones are left out when none.
json_io::Json to_json(const AppSettings& settings);
// The reading rules shared by the file and the "settings" argument of "save_settings".
json_io::JsonResult<AppSettings> from_json(const json_io::Json& value);
// The same, as the command binder finds it for an argument of this type.
inline json_io::JsonResult<AppSettings> from_json(const json_io::Json& value, std::type_identity<AppSettings>) {
    return from_json(value);
}

// The fields one change names: each present one replaces the stored value, every other field stays as stored.
// The optional fields hold an inner none to clear them.
struct SettingsChanges {
    void apply_to(AppSettings& settings) const;

#define QUILLORBANT_SETTINGS_CHANGE(type, name, ...) std::optional<type> name; // NOLINT(bugprone-macro-parentheses)
    QUILLORBANT_SETTINGS_FIELDS(QUILLORBANT_SETTINGS_CHANGE)
#undef QUILLORBANT_SETTINGS_CHANGE
};

// A partial settings object: any of the keys of AppSettings, each read by the rules of from_json. A key that is
// not a settings field is refused, so that a misspelt change is never taken for no change.
json_io::JsonResult<SettingsChanges> changes_from_json(const json_io::Json& value);
inline json_io::JsonResult<SettingsChanges> from_json(const json_io::Json& value, std::type_identity<SettingsChanges>) {
    return changes_from_json(value);
}

// Refuses a change that stores a text longer than its field takes (a few KiB: no setting needs more, and every
// reader refuses a file beyond a stored file's size) or an active model that is no catalogue id. The error names
// the field; nothing is written.
Result<void> check_limits(const SettingsChanges& changes);

// The change that turns `before` into `after`: every field that differs.
SettingsChanges changes_between(const AppSettings& before, const AppSettings& after);

// The defaults when nothing exists at the path; `Io` when it cannot be read; `Json` when it breaks the rules.
Result<AppSettings> read_settings(const std::filesystem::path& path);
// Writes the settings whole; a regular file there that cannot be read as settings is first moved aside.
Result<void> write_settings(const std::filesystem::path& path, const AppSettings& settings);

// What a change does with a regular file that cannot be read as settings: fail without writing, or move it
// aside ("<name>.unreadable-<ms>") and apply the change to the defaults, so that the user can repair it.
enum class Unreadable { Fail, SetAside };

// One whole read-change-write cycle under the file's lock, so that changes from different threads never
// overwrite each other. Nothing is written when the read fails (after any setting aside). `then`, when given,
// is the rest of the same change, run under the lock after the write: when it fails, the file gets its former
// content back and its error is returned. Returns the settings as written.
Result<AppSettings> update_settings(const std::filesystem::path& path, const std::function<void(AppSettings&)>& change,
                                    Unreadable unreadable = Unreadable::Fail,
                                    const std::function<Result<void>()>& then = {});
// The same cycle for a change that decides on what it reads: `change` returns false to leave the file untouched.
// Returns whether it wrote.
Result<bool> update_settings_if(const std::filesystem::path& path, const std::function<bool(AppSettings&)>& change);

} // namespace settings

using settings::AppSettings;
using settings::OverlayPosition;
using settings::SettingsChanges;
