/*
 * Converts the settings to and from JSON and runs the locked read, change and write cycles on
 * their file. The code for single fields comes from expanding QUILLORBANT_SETTINGS_FIELDS with a
 * small local macro, so a new row reaches the reader, the writer, the limits and the comparison
 * together. Both JSON readers go through read_fields, which yields a SettingsChanges; from_json
 * then lays that over the defaults. The file functions hold the path's lock from the first read to
 * the last write, and the helpers that take no lock rely on that. No function here calls
 * check_limits by itself.
 */
#include "settings.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "log.hpp"
#include "models/info.hpp"
#include "stored_file.hpp"

namespace settings {
using json_io::Json;
using json_io::JsonResult;

namespace {

// ---- one field's value, by its type

Json value_json(const OverlayPosition& position) {
    return Json{{"x", position.x}, {"y", position.y}};
}
template <typename T> Json value_json(const T& value) {
    return value;
}

template <typename T> void put(Json& out, const char* key, const T& value) {
    out[key] = value_json(value);
}
// An optional field picks this overload as the more specialised one: none writes no key at all,
// rather than a null.
template <typename T> void put(Json& out, const char* key, const std::optional<T>& value) {
    if (value) {
        out[key] = value_json(*value);
    }
}

JsonResult<OverlayPosition> position_from_json(const Json& value) {
    if (auto object = json_io::require_object(value, "struct OverlayPosition"); !object) {
        return tl::unexpected(object.error());
    }
    OverlayPosition position;
    return json_io::Fields(value)
        .required("x", position.x, json_io::read_f64)
        .required("y", position.y, json_io::read_f64)
        .finish(position);
}

template <typename T> inline constexpr bool is_optional = false;
template <typename T> inline constexpr bool is_optional<std::optional<T>> = true;

// Chooses the reader at compile time. An optional type falls to the last branch, which wraps the
// reader of its inner type: std::optional<std::uint64_t> becomes
// nullable(read_value<std::uint64_t>).
template <typename T> JsonResult<T> read_value(const Json& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return json_io::read_string(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return json_io::read_bool(value);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return json_io::read_u64(value);
    } else if constexpr (std::is_same_v<T, OverlayPosition>) {
        return position_from_json(value);
    } else {
        static_assert(is_optional<T>, "a settings field of a type without a reader");
        return json_io::nullable(read_value<typename T::value_type>)(value); // null gives none
    }
}

} // namespace

Json to_json(const AppSettings& s) {
    Json out = Json::object();
// The row of `theme` expands to put(out, "theme", s.theme), so the member's name is also the key
// in the file. Renaming a member therefore changes the file format.
#define QUILLORBANT_SETTINGS_PUT(type, name, ...) put(out, #name, s.name);
    QUILLORBANT_SETTINGS_FIELDS(QUILLORBANT_SETTINGS_PUT)
#undef QUILLORBANT_SETTINGS_PUT
    return out;
}

namespace {

// Reports the first key that is not in field_names, and lists the accepted ones in the error. An
// empty object passes, as a change that names nothing.
std::optional<errors::JsonError> unknown_key(const Json& object) {
    for (const auto& item : object.items()) {
        const std::string& key = item.key();
        if (std::find(field_names.begin(), field_names.end(), key) == field_names.end()) {
            return errors::JsonError{
                fmt::format("unknown field `{}`, expected one of `{}`", key, fmt::join(field_names, "`, `")),
                std::nullopt, std::nullopt};
        }
    }
    return std::nullopt;
}

// Reads the fields in file order and keeps the first failure. A whole record must hold the required keys; a
// change may name any.
JsonResult<SettingsChanges> read_fields(const Json& value, bool whole) {
    // An absent key leaves its member none. For an optional field the member is an optional within
    // an optional, so a null in the JSON is told apart from an absent key: the outer one is set
    // and the inner one is none.
    SettingsChanges c;
    json_io::Fields fields(value);
// With `whole` true, `active_model` must be there while `theme`, marked Defaulted, may be absent.
// With `whole` false both may be absent.
#define QUILLORBANT_SETTINGS_READ(type, name, initial, presence, ...)                                                  \
    if (whole && Presence::presence == Presence::Required) {                                                           \
        fields.required(#name, c.name, read_value<type>);                                                              \
    } else {                                                                                                           \
        fields.optional(#name, c.name, read_value<type>);                                                              \
    }
    QUILLORBANT_SETTINGS_FIELDS(QUILLORBANT_SETTINGS_READ)
#undef QUILLORBANT_SETTINGS_READ
    return fields.finish(c);
}

} // namespace

JsonResult<AppSettings> from_json(const Json& value) {
    if (auto object = json_io::require_object(value, "struct AppSettings"); !object) {
        return tl::unexpected(object.error());
    }
    // Absent keys that are not required keep their defaults.
    return read_fields(value, true).map([](const SettingsChanges& fields) {
        // Starts from the defaults, so applying the fields that were read overwrites just those
        // the JSON held.
        AppSettings s;
        fields.apply_to(s);
        return s;
    });
}

JsonResult<SettingsChanges> changes_from_json(const Json& value) {
    if (auto object = json_io::require_object(value, "struct SettingsChanges"); !object) {
        return tl::unexpected(object.error());
    }
    // Checked before any value is read, so a misspelt key is reported even when another field also
    // holds a bad value.
    if (auto unknown = unknown_key(value)) {
        return tl::unexpected(*unknown);
    }
    return read_fields(value, false);
}

void SettingsChanges::apply_to(AppSettings& s) const {
// For an optional field `*name` is itself an optional, so a change holding an inner none clears
// the stored value instead of leaving it.
#define QUILLORBANT_SETTINGS_APPLY(type, name, ...)                                                                    \
    if (name) {                                                                                                        \
        s.name = *name;                                                                                                \
    }
    QUILLORBANT_SETTINGS_FIELDS(QUILLORBANT_SETTINGS_APPLY)
#undef QUILLORBANT_SETTINGS_APPLY
}

namespace {

// The text a change stores, if it stores one.
const std::string* stored_text(const std::optional<std::string>& change) {
    // Points into the change itself without copying, so the pointer is good only while the change
    // lives.
    return change ? &*change : nullptr;
}
const std::string* stored_text(const std::optional<std::optional<std::string>>& change) {
    return change && *change ? &**change : nullptr;
}
// Fields that hold no text land here and give null, which lets the limit macro use the same line
// for every row.
template <typename T> const std::string* stored_text(const T&) {
    return nullptr;
}

} // namespace

Result<void> check_limits(const SettingsChanges& c) {
    if (c.active_model && !models::info::find_model(*c.active_model)) {
        return tl::unexpected(AppError::settings("`active_model` must be the id of a model of the catalogue"));
    }
// The size counts bytes, not characters, and the limit itself is allowed: a `default_mode` of 1024
// bytes passes and one of 1025 is refused. A text under no_limit can never exceed it.
#define QUILLORBANT_SETTINGS_LIMIT(type, name, initial, presence, max_bytes)                                           \
    if (const std::string* text = stored_text(c.name); text && text->size() > (max_bytes)) {                           \
        return tl::unexpected(AppError::settings(                                                                      \
            fmt::format("`{}` is too long: {} bytes, at most {}", #name, text->size(), max_bytes)));                   \
    }
    QUILLORBANT_SETTINGS_FIELDS(QUILLORBANT_SETTINGS_LIMIT)
#undef QUILLORBANT_SETTINGS_LIMIT
    return {};
}

SettingsChanges changes_between(const AppSettings& before, const AppSettings& after) {
    SettingsChanges c;
// Assigning an optional sets the outer one even when the value is none. A `microphone_device` that
// goes from a name to none thus becomes a change that clears it, while equal fields stay unnamed.
#define QUILLORBANT_SETTINGS_DIFFERENCE(type, name, ...)                                                               \
    if (before.name != after.name) {                                                                                   \
        c.name = after.name;                                                                                           \
    }
    QUILLORBANT_SETTINGS_FIELDS(QUILLORBANT_SETTINGS_DIFFERENCE)
#undef QUILLORBANT_SETTINGS_DIFFERENCE
    return c;
}

namespace {

constexpr std::string_view log_tag = "settings";

// No text means no file and gives the defaults. A text that is there but fails to parse, or breaks
// the field rules, is an error and never falls back to defaults.
Result<AppSettings> parse_settings(const std::optional<std::string>& text) {
    if (!text) {
        return AppSettings::defaults();
    }
    auto value = json_io::parse(*text);
    if (!value) {
        return tl::unexpected(AppError(value.error()));
    }
    auto parsed = from_json(*value);
    if (!parsed) {
        return tl::unexpected(AppError(parsed.error()));
    }
    return std::move(*parsed);
}

// The caller must already hold the file's lock.
Result<AppSettings> read_unlocked(const std::filesystem::path& path) {
    return stored_file::read_text(path).and_then(parse_settings);
}

// The change fails as a whole: the file gets back the bytes it had, or goes again when there was none.
Result<void> restore(const std::filesystem::path& path, const std::optional<std::string>& before) {
    if (before) {
        return stored_file::write_text(path, *before);
    }
    std::error_code ec;
    // Removing a file that is already gone sets no error code, so that counts as restored.
    std::filesystem::remove(path, ec);
    if (ec) {
        return tl::unexpected(errors::IoError::from_error_code(ec));
    }
    return {};
}

// Called under the file's lock. A file that the reader refuses is what made the page show defaults; it is kept
// rather than replaced.
Result<void> set_aside_if_unreadable(const std::filesystem::path& path) {
    // The test is the reader's own parse_settings, so what counts as unusable text cannot drift
    // from what a read refuses.
    return stored_file::set_aside_if_unusable(
        path, log_tag, [](std::string_view text) { return parse_settings(std::string(text)).has_value(); });
}

} // namespace

Result<AppSettings> read_settings(const std::filesystem::path& path) {
    std::lock_guard guard(stored_file::lock_for(path));
    return read_unlocked(path);
}

Result<void> write_settings(const std::filesystem::path& path, const AppSettings& settings) {
    std::lock_guard guard(stored_file::lock_for(path));
    // This has to come before the write, which would replace the unreadable content; when the move
    // fails, nothing is written.
    if (auto aside = set_aside_if_unreadable(path); !aside) {
        return aside;
    }
    return stored_file::write_json(path, to_json(settings));
}

Result<AppSettings> update_settings(const std::filesystem::path& path, const std::function<void(AppSettings&)>& change,
                                    Unreadable unreadable, const std::function<Result<void>()>& then) {
    std::lock_guard guard(stored_file::lock_for(path));
    if (unreadable == Unreadable::SetAside) {
        if (auto aside = set_aside_if_unreadable(path); !aside) {
            return tl::unexpected(aside.error());
        }
    }
    // The raw text is kept beside the parsed settings, because restore() must put back the former
    // bytes and not a fresh rendering of them.
    auto before = stored_file::read_text(path);
    if (!before) {
        return tl::unexpected(before.error());
    }
    auto current = parse_settings(*before);
    if (!current) {
        return current;
    }
    // Works on the copy in memory; the file still has its old content until write_json below.
    change(*current);
    if (auto written = stored_file::write_json(path, to_json(*current)); !written) {
        return tl::unexpected(written.error());
    }
    if (!then) {
        return current;
    }
    auto followed = then();
    if (followed) {
        return current;
    }
    // A failed restore is only logged, and the new settings may then still be in the file. The
    // caller gets the error of `then` either way, since that is what ended the change.
    if (auto restored = restore(path, *before); !restored) {
        logging::line(log_tag, "could not restore {}: {}", path.filename().string(), restored.error().display());
    }
    return tl::unexpected(followed.error());
}

Result<bool> update_settings_if(const std::filesystem::path& path, const std::function<bool(AppSettings&)>& change) {
    std::lock_guard guard(stored_file::lock_for(path));
    auto current = read_unlocked(path);
    if (!current) {
        return tl::unexpected(current.error());
    }
    // A false answer drops the copy, edits included. A true one writes the file even when no field
    // differs.
    if (!change(*current)) {
        return false;
    }
    if (auto written = stored_file::write_json(path, to_json(*current)); !written) {
        return tl::unexpected(written.error());
    }
    return true;
}

} // namespace settings
