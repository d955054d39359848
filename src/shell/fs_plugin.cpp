#include "shell/fs_plugin.hpp"

#include <chrono>
#include <fstream>
#include <iterator>

#include "errors.hpp"
#include "shell/access.hpp"
#include "stored_file.hpp"

namespace shell::fs_plugin {
namespace fs = std::filesystem;
using json_io::Json;

namespace {

// The argument `key` as a path inside the data directory, links resolved.
tl::expected<fs::path, std::string> scoped(const AppHandle& app, const Json& args, std::string_view key) {
    auto root = app.app_data_dir();
    if (!root) {
        return tl::unexpected("app data dir: " + root.error());
    }
    auto text = args.is_object() ? json_io::string_field(args, key)
                                 : tl::unexpected(errors::JsonError{"expected an object", {}, {}});
    if (!text) {
        return tl::unexpected(fmt::format("invalid args `{}`: {}", key, text.error().text()));
    }
    return access::within_scope(*root, *text);
}

bool flag(const Json& args, std::string_view key) {
    const Json* value = args.is_object() ? json_io::optional_field(args, key) : nullptr;
    return value && value->is_boolean() && value->get<bool>();
}

Reply io_error(const std::error_code& ec) {
    return tl::unexpected(errors::IoError::from_error_code(ec).text());
}

Reply stat_of(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) {
        return io_error(ec);
    }
    Json out = Json::object();
    out["is_file"] = fs::is_regular_file(status);
    out["is_directory"] = fs::is_directory(status);
    out["size"] = fs::is_regular_file(status) ? static_cast<std::uint64_t>(fs::file_size(path, ec)) : 0;
    return out;
}

// Runs `op` on the scoped path of `key`.
template <typename Op> Handler on_path(std::string_view key, Op op) {
    return [key, op](const AppHandle& app, const Json& args) -> Reply {
        auto path = scoped(app, args, key);
        if (!path) {
            return tl::unexpected(path.error());
        }
        return op(*path, args);
    };
}

// Runs `op` on the scoped paths "from" and "to".
template <typename Op> Handler on_pair(Op op) {
    return [op](const AppHandle& app, const Json& args) -> Reply {
        auto from = scoped(app, args, "from");
        auto to = from.and_then([&](const fs::path&) { return scoped(app, args, "to"); });
        if (!to) {
            return tl::unexpected(to.error());
        }
        std::error_code ec;
        op(*from, *to, ec);
        return ec ? io_error(ec) : Reply(Json(nullptr));
    };
}

} // namespace

std::map<std::string, Handler, std::less<>> handlers() {
    std::map<std::string, Handler, std::less<>> h;
    h["fs:read_text_file"] = on_path("path", [](const fs::path& p, const Json&) -> Reply {
        auto text = stored_file::read_text(p);
        if (!text) {
            return tl::unexpected(text.error().display());
        }
        if (!*text) {
            return io_error(std::make_error_code(std::errc::no_such_file_or_directory));
        }
        return Json(**text);
    });
    h["fs:write_text_file"] = on_path("path", [](const fs::path& p, const Json& args) -> Reply {
        auto contents = json_io::string_field(args, "contents");
        if (!contents) {
            return tl::unexpected(fmt::format("invalid args `contents`: {}", contents.error().text()));
        }
        auto written = stored_file::write_text(p, *contents);
        return written ? Reply(Json(nullptr)) : Reply(tl::unexpected(written.error().display()));
    });
    h["fs:read_dir"] = on_path("path", [](const fs::path& p, const Json&) -> Reply {
        std::error_code ec;
        Json entries = Json::array();
        for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            // The error-code forms: an entry that cannot be followed (a link loop) is neither, never a throw.
            std::error_code entry_ec;
            entries.push_back(Json{{"name", it->path().filename().string()},
                                   {"is_directory", it->is_directory(entry_ec)},
                                   {"is_file", it->is_regular_file(entry_ec)},
                                   {"is_symlink", it->is_symlink(entry_ec)}});
        }
        return ec ? io_error(ec) : Reply(entries);
    });
    h["fs:exists"] =
        on_path("path", [](const fs::path& p, const Json&) -> Reply { return Json(stored_file::exists(p)); });
    h["fs:stat"] = on_path("path", [](const fs::path& p, const Json&) { return stat_of(p); });
    h["fs:mkdir"] = on_path("path", [](const fs::path& p, const Json& args) -> Reply {
        std::error_code ec;
        if (flag(args, "recursive")) {
            fs::create_directories(p, ec);
        } else {
            fs::create_directory(p, ec);
        }
        return ec ? io_error(ec) : Reply(Json(nullptr));
    });
    h["fs:remove"] = on_path("path", [](const fs::path& p, const Json& args) -> Reply {
        std::error_code ec;
        if (flag(args, "recursive")) {
            fs::remove_all(p, ec);
        } else if (!fs::remove(p, ec) && !ec) {
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
        }
        return ec ? io_error(ec) : Reply(Json(nullptr));
    });
    h["fs:rename"] =
        on_pair([](const fs::path& from, const fs::path& to, std::error_code& ec) { fs::rename(from, to, ec); });
    h["fs:copy_file"] = on_pair([](const fs::path& from, const fs::path& to, std::error_code& ec) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    });
    return h;
}

} // namespace shell::fs_plugin
