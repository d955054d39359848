#include "settings.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "log.hpp"
#include "models/info.hpp"
#include "stored_file.hpp"

namespace settings {
using json_io::Json;
using json_io::JsonResult;

std::string default_theme() {
    return "dark";
}
std::string default_overlay_color() {
    return "#141414";
}
std::string default_overlay_accent_color() {
    return "#ffffff";
}

Json to_json(const AppSettings& s) {
    Json out = Json::object();
    out["active_model"] = s.active_model;
    out["default_mode"] = s.default_mode;
    out["overlay_position"] = Json{{"x", s.overlay_position.x}, {"y", s.overlay_position.y}};
    out["overlay_hidden"] = s.overlay_hidden;
    if (s.overlay_hidden_until) {
        out["overlay_hidden_until"] = *s.overlay_hidden_until;
    }
    if (s.microphone_device) {
        out["microphone_device"] = *s.microphone_device;
    }
    out["theme"] = s.theme;
    out["overlay_color"] = s.overlay_color;
    out["overlay_accent_color"] = s.overlay_accent_color;
    return out;
}

namespace {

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

constexpr std::array<std::string_view, 9> field_names = {
    "active_model",      "default_mode", "overlay_position", "overlay_hidden",       "overlay_hidden_until",
    "microphone_device", "theme",        "overlay_color",    "overlay_accent_color",
};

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

// Reads the fields in file order and keeps the first failure. A whole record must hold the four keys without
// defaults; a change may name any of the nine.
JsonResult<SettingsChanges> read_fields(const Json& value, bool whole) {
    SettingsChanges c;
    json_io::Fields fields(value);
    const auto key = [&](std::string_view name, auto& out, auto read) {
        whole ? fields.required(name, out, read) : fields.optional(name, out, read);
    };
    key("active_model", c.active_model, json_io::read_string);
    key("default_mode", c.default_mode, json_io::read_string);
    key("overlay_position", c.overlay_position, position_from_json);
    key("overlay_hidden", c.overlay_hidden, json_io::read_bool);
    fields.optional("overlay_hidden_until", c.overlay_hidden_until, json_io::nullable(json_io::read_u64))
        .optional("microphone_device", c.microphone_device, json_io::nullable(json_io::read_string))
        .optional("theme", c.theme, json_io::read_string)
        .optional("overlay_color", c.overlay_color, json_io::read_string)
        .optional("overlay_accent_color", c.overlay_accent_color, json_io::read_string);
    return fields.finish(c);
}

} // namespace

JsonResult<AppSettings> from_json(const Json& value) {
    if (auto object = json_io::require_object(value, "struct AppSettings"); !object) {
        return tl::unexpected(object.error());
    }
    // Absent optional keys keep the defaults: none, or the three default texts.
    return read_fields(value, true).map([](const SettingsChanges& fields) {
        AppSettings s;
        fields.apply_to(s);
        return s;
    });
}

JsonResult<SettingsChanges> changes_from_json(const Json& value) {
    if (auto object = json_io::require_object(value, "struct SettingsChanges"); !object) {
        return tl::unexpected(object.error());
    }
    if (auto unknown = unknown_key(value)) {
        return tl::unexpected(*unknown);
    }
    return read_fields(value, false);
}

void SettingsChanges::apply_to(AppSettings& s) const {
    const auto put = [](auto& field, const auto& change) {
        if (change) {
            field = *change;
        }
    };
    put(s.active_model, active_model);
    put(s.default_mode, default_mode);
    put(s.overlay_position, overlay_position);
    put(s.overlay_hidden, overlay_hidden);
    put(s.overlay_hidden_until, overlay_hidden_until);
    put(s.microphone_device, microphone_device);
    put(s.theme, theme);
    put(s.overlay_color, overlay_color);
    put(s.overlay_accent_color, overlay_accent_color);
}

Result<void> check_limits(const SettingsChanges& c) {
    if (c.active_model && !models::info::find_model(*c.active_model)) {
        return tl::unexpected(AppError::settings("`active_model` must be the id of a model of the catalogue"));
    }
    const struct {
        std::string_view field;
        const std::string* value;
        std::size_t max_bytes;
    } texts[] = {
        {"default_mode", c.default_mode ? &*c.default_mode : nullptr, 1024},
        {"microphone_device", c.microphone_device && *c.microphone_device ? &**c.microphone_device : nullptr, 4096},
        {"theme", c.theme ? &*c.theme : nullptr, 1024},
        {"overlay_color", c.overlay_color ? &*c.overlay_color : nullptr, 1024},
        {"overlay_accent_color", c.overlay_accent_color ? &*c.overlay_accent_color : nullptr, 1024},
    };
    for (const auto& text : texts) {
        if (text.value && text.value->size() > text.max_bytes) {
            return tl::unexpected(AppError::settings(
                fmt::format("`{}` is too long: {} bytes, at most {}", text.field, text.value->size(), text.max_bytes)));
        }
    }
    return {};
}

namespace {

constexpr std::string_view log_tag = "settings";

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

Result<AppSettings> read_unlocked(const std::filesystem::path& path) {
    return stored_file::read_text(path).and_then(parse_settings);
}

// The change fails as a whole: the file gets back the bytes it had, or goes again when there was none.
Result<void> restore(const std::filesystem::path& path, const std::optional<std::string>& before) {
    if (before) {
        return stored_file::write_text(path, *before);
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) {
        return tl::unexpected(errors::IoError::from_error_code(ec));
    }
    return {};
}

// Called under the file's lock. A file that the reader refuses is what made the page show defaults; it is kept
// rather than replaced.
Result<void> set_aside_if_unreadable(const std::filesystem::path& path) {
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
    auto before = stored_file::read_text(path);
    if (!before) {
        return tl::unexpected(before.error());
    }
    auto current = parse_settings(*before);
    if (!current) {
        return current;
    }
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
    if (!change(*current)) {
        return false;
    }
    if (auto written = stored_file::write_json(path, to_json(*current)); !written) {
        return tl::unexpected(written.error());
    }
    return true;
}

} // namespace settings
