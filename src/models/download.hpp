#pragma once
// Downloads one speech model file over HTTPS into the models directory, reporting progress as events.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_handle.hpp"
#include "errors.hpp"
#include "json_io.hpp"

namespace models::download {

// The payload of "model:download_progress".
struct DownloadProgressEvent {
    std::string model_id;
    double progress = 0;                // downloaded_bytes / total_bytes; 0 while the total is unknown
    std::uint64_t downloaded_bytes = 0; // bytes written to the temporary file so far
    std::uint64_t total_bytes = 0;      // the announced content length; 0 when none was announced
};

json_io::Json to_json(const DownloadProgressEvent& event);

// How the connection is made. The application always uses the defaults (the system's trusted roots, the real
// host); tests fill in a certificate authority of their own and send the connection to a loopback server.
struct ConnectionOptions {
    std::optional<std::filesystem::path> ca_file;
    // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries: the URL (and every text naming it) stays as it is.
    std::vector<std::string> connect_to;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // A transfer slower than `low_speed_bytes` per second for `low_speed_time` is abandoned rather than hanging.
    long low_speed_bytes = 1024;
    std::chrono::seconds low_speed_time{30};
};

// Streams `url` into "<file_name>.tmp" in the models directory and renames it to `file_name` once the whole
// body is on disk. Emits "model:download_progress" after every chunk written and "model:download_complete"
// last. A file already in place is not downloaded again. Runs on a task; the file work goes to blocking
// workers one step at a time. A second download of the same file while one runs is refused.
Result<void> download_model(const AppHandle& app, const std::string& model_id, const std::string& file_name,
                            const std::string& url, const ConnectionOptions& options = {});

// The status as "404 Not Found"; "<unknown status code>" stands in for the reason of a number without one.
std::string status_text(long status);

} // namespace models::download
