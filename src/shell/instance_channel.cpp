#include "shell/instance_channel.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <thread>

#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "errors.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "shell/exit.hpp"

namespace shell::instance_channel {
namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

constexpr std::string_view verb = "show";
constexpr std::string_view answer = "shown\n";
// Launchers make ids of a few dozen characters; a line longer than this is no request of ours.
constexpr std::size_t max_id = 512;
constexpr std::size_t max_line = max_id + verb.size() + 2;
// Second starts are rare; more at once than this are turned away rather than held.
constexpr std::size_t max_connections = 16;
constexpr auto retry_pause = chr::milliseconds(50);

std::string system_error(std::string_view what) {
    return fmt::format("{}: {}", what, errors::IoError::from_errno(errno).text());
}

bool plain_id(std::string_view id) {
    return !id.empty() && id.size() <= max_id &&
           std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

tl::expected<sockaddr_un, std::string> address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof(addr.sun_path)) {
        return tl::unexpected(fmt::format("socket path too long: {}", text));
    }
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

// One accepted second start, read until its line is whole.
struct Connection {
    FileDescriptor socket;
    glib::Source source;
    std::string received;
};

class GlibService final : public Service {
public:
    GlibService(FileDescriptor listening, std::function<void(const std::string&)> on_show)
        : listening_(std::move(listening)), on_show_(std::move(on_show)),
          source_(watch(listening_.get(), G_IO_IN, on_listening, this)) {}
    ~GlibService() override = default; // the sources leave the main context before their descriptors close
    GlibService(const GlibService&) = delete;
    GlibService& operator=(const GlibService&) = delete;

private:
    struct Ready {
        GlibService* service;
        std::list<Connection>::iterator connection;
    };

    static glib::Source watch(int fd, GIOCondition condition, GUnixFDSourceFunc callback, gpointer data,
                              GDestroyNotify release = nullptr) {
        glib::Source source(g_unix_fd_source_new(fd, condition));
        g_source_set_callback(source.get(), G_SOURCE_FUNC(callback), data, release);
        g_source_attach(source.get(), g_main_context_get_thread_default());
        return source;
    }

    static gboolean on_listening(gint, GIOCondition, gpointer data) {
        run_or_die("instance channel", [data] { static_cast<GlibService*>(data)->accept_all(); });
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_readable(gint, GIOCondition, gpointer data) {
        bool done = false;
        run_or_die("instance channel", [data, &done] {
            const auto* ready = static_cast<Ready*>(data);
            done = ready->service->read(ready->connection);
        });
        // Nothing of the connection is touched once it is closed: its source, and this data, went with it.
        return done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }

    void accept_all() {
        for (;;) {
            FileDescriptor socket(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!socket.valid()) {
                return; // EAGAIN once the queue is empty; any other failure leaves the next start to try again
            }
            ucred peer{};
            socklen_t size = sizeof(peer);
            const bool same_user =
                ::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
            if (!same_user || connections_.size() >= max_connections) {
                continue;
            }
            auto it = connections_.insert(connections_.end(), Connection{std::move(socket), {}, {}});
            it->source = watch(it->socket.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable,
                               new Ready{this, it}, [](gpointer p) { delete static_cast<Ready*>(p); });
        }
    }

    // Reads what has arrived; true once the connection is done with (answered or given up) and closed.
    bool read(std::list<Connection>::iterator connection) {
        char buffer[256];
        const ssize_t n = ::recv(connection->socket.get(), buffer, sizeof(buffer), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return false;
        }
        if (n > 0) {
            connection->received.append(buffer, static_cast<std::size_t>(n));
            const auto end = connection->received.find('\n');
            if (end == std::string::npos && connection->received.size() <= max_line) {
                return false;
            }
            if (end != std::string::npos) {
                if (auto id = parse_request(std::string_view(connection->received).substr(0, end))) {
                    on_show_(*id);
                    (void)::send(connection->socket.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
        }
        connections_.erase(connection);
        return true;
    }

    FileDescriptor listening_;
    std::function<void(const std::string&)> on_show_;
    std::list<Connection> connections_; // each source leaves the context before its socket closes
    glib::Source source_;
};

} // namespace

fs::path socket_path(const fs::path& lock) {
    fs::path path = lock;
    path.replace_extension(".socket");
    return path;
}

std::string request_line(std::string_view startup_id) {
    return plain_id(startup_id) ? fmt::format("{} {}", verb, startup_id) : std::string(verb);
}

std::optional<std::string> parse_request(std::string_view line) {
    if (line == verb) {
        return std::string();
    }
    if (line.size() > verb.size() && line.substr(0, verb.size()) == verb && line[verb.size()] == ' ') {
        const std::string_view id = line.substr(verb.size() + 1);
        return plain_id(id) ? std::string(id) : std::string();
    }
    return std::nullopt;
}

tl::expected<FileDescriptor, std::string> listen(const fs::path& path) {
    auto addr = address(path);
    if (!addr) {
        return tl::unexpected(addr.error());
    }
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) {
        return tl::unexpected(system_error("socket"));
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return tl::unexpected(system_error("removing the previous socket"));
    }
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
        return tl::unexpected(system_error("bind"));
    }
    // The directory may be open to others (~/.local/share often is): only this user may connect.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(socket.get(), 8) != 0) {
        return tl::unexpected(system_error("listen"));
    }
    return socket;
}

std::unique_ptr<Service> serve(FileDescriptor listening, std::function<void(const std::string&)> on_show) {
    return std::make_unique<GlibService>(std::move(listening), std::move(on_show));
}

tl::expected<void, std::string> ask_to_show(const fs::path& path, std::string_view startup_id,
                                            chr::milliseconds patience) {
    auto addr = address(path);
    if (!addr) {
        return tl::unexpected(addr.error());
    }
    const auto deadline = chr::steady_clock::now() + patience;
    FileDescriptor socket;
    // The instance holds its lock from its first steps but listens only once its windows exist.
    for (;;) {
        socket = FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket.valid()) {
            return tl::unexpected(system_error("socket"));
        }
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
            break;
        }
        if ((errno != ENOENT && errno != ECONNREFUSED) || chr::steady_clock::now() >= deadline) {
            return tl::unexpected(system_error("connect"));
        }
        std::this_thread::sleep_for(retry_pause);
    }
    const std::string line = request_line(startup_id) + "\n";
    if (::send(socket.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        return tl::unexpected(system_error("send"));
    }
    std::string received;
    while (received.find('\n') == std::string::npos) {
        const auto left = chr::duration_cast<chr::milliseconds>(deadline - chr::steady_clock::now()).count();
        pollfd ready{socket.get(), POLLIN, 0};
        const int polled = left > 0 ? ::poll(&ready, 1, static_cast<int>(left)) : 0;
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return tl::unexpected(std::string("no answer in time"));
        }
        char buffer[64];
        const ssize_t n = ::recv(socket.get(), buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return tl::unexpected(std::string("closed without an answer"));
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    if (received != answer) {
        return tl::unexpected(std::string("an answer of another kind"));
    }
    return {};
}

} // namespace shell::instance_channel
