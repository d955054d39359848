#pragma once
// The file-system plug-in: file and directory operations for the pages, every path confined to the
// application data directory (the grants and the scope check in access.hpp decide before these run).

#include <functional>
#include <map>
#include <string>

#include "app_handle.hpp"
#include "shell/command.hpp"

namespace shell::fs_plugin {

using Handler = std::function<Reply(const AppHandle&, const json_io::Json& args)>;

// The operations by key ("fs:read_text_file", ...); the keys match app_context::file_system_ops().
std::map<std::string, Handler, std::less<>> handlers();

} // namespace shell::fs_plugin
