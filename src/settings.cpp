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
    if (auto object = json_io::require_object(value, "struct OverlayPosition"); !object) {
        return tl::unexpected(object.error());
    }
    OverlayPosition position;
    return json_io::Fields(value)
        .required("x", position.x, json_io::read_f64)
        .required("y", position.y, json_io::read_f64)
        .finish(position);
}

} // namespace

JsonResult<AppSettings> from_json(const Json& value) {
    if (auto object = json_io::require_object(value, "struct AppSettings"); !object) {
        return tl::unexpected(object.error());
    }
    // Absent optional keys keep the defaults: none, or the three default texts.
    AppSettings s;
    return json_io::Fields(value)
        .required("active_model", s.active_model, json_io::read_string)
        .required("default_mode", s.default_mode, json_io::read_string)
        .required("overlay_position", s.overlay_position, position_from_json)
        .required("overlay_hidden", s.overlay_hidden, json_io::read_bool)
        .optional("overlay_hidden_until", s.overlay_hidden_until, json_io::nullable(json_io::read_u64))
        .optional("microphone_device", s.microphone_device, json_io::nullable(json_io::read_string))
        .optional("theme", s.theme, json_io::read_string)
        .optional("overlay_color", s.overlay_color, json_io::read_string)
        .optional("overlay_accent_color", s.overlay_accent_color, json_io::read_string)
        .finish(s);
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

Result<AppSettings> update_settings(const std::filesystem::path& path,
                                    const std::function<void(AppSettings&)>& change) {
    AppSettings written;
    return update_settings_if(path,
                              [&](AppSettings& s) {
                                  change(s);
                                  written = s;
                                  return true;
                              })
        .map([&](bool) { return written; });
}

} // namespace settings
