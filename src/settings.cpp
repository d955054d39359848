#include "settings.hpp"

#include <mutex>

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
    auto object = json_io::require_object(value, "struct OverlayPosition");
    if (!object) {
        return tl::unexpected(object.error());
    }
    auto x = json_io::f64_field(value, "x");
    if (!x) {
        return tl::unexpected(x.error());
    }
    auto y = json_io::f64_field(value, "y");
    if (!y) {
        return tl::unexpected(y.error());
    }
    return OverlayPosition{*x, *y};
}

// An optional key: absent or null give none; anything else must read with `read`.
template <typename T, typename Read>
JsonResult<std::optional<T>> optional_value(const Json& object, std::string_view key, Read read) {
    const Json* field = json_io::optional_field(object, key);
    if (!field || field->is_null()) {
        return std::optional<T>{};
    }
    return read(*field).map([](T value) { return std::optional<T>(std::move(value)); });
}

// A key that takes its default when absent.
JsonResult<std::string> string_or(const Json& object, std::string_view key, std::string fallback) {
    const Json* field = json_io::optional_field(object, key);
    return field ? json_io::read_string(*field) : JsonResult<std::string>(std::move(fallback));
}

} // namespace

JsonResult<AppSettings> from_json(const Json& value) {
    if (auto object = json_io::require_object(value, "struct AppSettings"); !object) {
        return tl::unexpected(object.error());
    }
    // Required keys are checked for presence first, in declaration order, so the first missing one is named.
    for (const char* key : {"active_model", "default_mode", "overlay_position", "overlay_hidden"}) {
        if (auto field = json_io::require_field(value, key); !field) {
            return tl::unexpected(field.error());
        }
    }
    AppSettings s;
    auto active_model = json_io::string_field(value, "active_model");
    if (!active_model) {
        return tl::unexpected(active_model.error());
    }
    auto default_mode = json_io::string_field(value, "default_mode");
    if (!default_mode) {
        return tl::unexpected(default_mode.error());
    }
    auto position = position_from_json(value.at("overlay_position"));
    if (!position) {
        return tl::unexpected(position.error());
    }
    auto hidden = json_io::bool_field(value, "overlay_hidden");
    if (!hidden) {
        return tl::unexpected(hidden.error());
    }
    auto hidden_until = optional_value<std::uint64_t>(value, "overlay_hidden_until", json_io::read_u64);
    if (!hidden_until) {
        return tl::unexpected(hidden_until.error());
    }
    auto microphone = optional_value<std::string>(value, "microphone_device", json_io::read_string);
    if (!microphone) {
        return tl::unexpected(microphone.error());
    }
    auto theme = string_or(value, "theme", default_theme());
    if (!theme) {
        return tl::unexpected(theme.error());
    }
    auto color = string_or(value, "overlay_color", default_overlay_color());
    if (!color) {
        return tl::unexpected(color.error());
    }
    auto accent = string_or(value, "overlay_accent_color", default_overlay_accent_color());
    if (!accent) {
        return tl::unexpected(accent.error());
    }
    s.active_model = std::move(*active_model);
    s.default_mode = std::move(*default_mode);
    s.overlay_position = *position;
    s.overlay_hidden = *hidden;
    s.overlay_hidden_until = *hidden_until;
    s.microphone_device = std::move(*microphone);
    s.theme = std::move(*theme);
    s.overlay_color = std::move(*color);
    s.overlay_accent_color = std::move(*accent);
    return s;
}

namespace {

Result<AppSettings> read_unlocked(const std::filesystem::path& path) {
    auto value = stored_file::read_json(path);
    if (!value) {
        return tl::unexpected(value.error());
    }
    if (!*value) {
        return AppSettings::defaults();
    }
    auto parsed = from_json(**value);
    if (!parsed) {
        return tl::unexpected(AppError(parsed.error()));
    }
    return std::move(*parsed);
}

} // namespace

Result<AppSettings> read_settings(const std::filesystem::path& path) {
    std::lock_guard guard(stored_file::lock_for(path));
    return read_unlocked(path);
}

Result<void> write_settings(const std::filesystem::path& path, const AppSettings& settings) {
    std::lock_guard guard(stored_file::lock_for(path));
    return stored_file::write_json(path, to_json(settings));
}

Result<AppSettings> update_settings(const std::filesystem::path& path,
                                    const std::function<void(AppSettings&)>& change) {
    std::lock_guard guard(stored_file::lock_for(path));
    auto current = read_unlocked(path);
    if (!current) {
        return current;
    }
    change(*current);
    if (auto written = stored_file::write_json(path, to_json(*current)); !written) {
        return tl::unexpected(written.error());
    }
    return current;
}

} // namespace settings
