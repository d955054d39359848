#pragma once
// How a second start reaches the running instance: a Unix socket beside each instance lock, on which the
// instance that holds the lock listens. The second start sends one line, "show" and the launcher's startup
// id if it has one; the instance brings its main window back and answers "shown". Only processes of the same
// user are answered (the socket's directory is theirs, and the peer's uid is checked).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "file_descriptor.hpp"

namespace shell::instance_channel {

// The socket beside the lock file `lock`: the same name, ".socket" in place of its extension.
std::filesystem::path socket_path(const std::filesystem::path& lock);

// The request line a second start sends (without its line break), and the startup id read back from one: none
// when the line is no request, an empty text when it carries no id. Ids that are not plain printable ASCII
// without blanks, or longer than any launcher makes them, are dropped.
std::string request_line(std::string_view startup_id);
std::optional<std::string> parse_request(std::string_view line);

// The running instance's side: a listening socket at `path`, replacing what a previous instance left there
// (the caller holds the lock, so no live instance listens on it).
tl::expected<FileDescriptor, std::string> listen(const std::filesystem::path& path);

// Serves `listening` for as long as the answer lives: connections are accepted and read on a thread of their
// own, and one that sends no whole line within 2 s is closed. Each request calls `on_show` with its startup id
// on the thread-default main context of the caller, and is answered once it returns. Fails when no thread can
// be started.
class Service {
public:
    virtual ~Service() = default;
};
tl::expected<std::unique_ptr<Service>, std::string> serve(FileDescriptor listening,
                                                          std::function<void(const std::string& startup_id)> on_show);

// The second start's side: asks the instance listening at `path` to show its main window and waits at most
// `patience` (for the socket to appear too: the instance may still be starting). Fails with the reason when no
// answer came.
tl::expected<void, std::string> ask_to_show(const std::filesystem::path& path, std::string_view startup_id,
                                            std::chrono::milliseconds patience);

} // namespace shell::instance_channel
