#include "shell/instance_channel.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "errors.hpp"
#include "log.hpp"
#include "owned.hpp"
#include "shell/exit.hpp"
#include "threads.hpp"

namespace shell::instance_channel {
namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

constexpr std::string_view verb = "show";
constexpr std::string_view answer = "shown\n";
// Launchers make ids of a few dozen characters; a line longer than this is no request of ours.
constexpr std::size_t max_id = 512;
constexpr std::size_t max_line = max_id + verb.size() + 2;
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

// A connection that has sent no whole line by then is closed: a client that connects and waits holds nothing.
constexpr auto line_patience = chr::seconds(2);
// Second starts are rare. When more connections than this wait at once, the one that has waited longest goes,
// so that idle clients never turn the newest start away.
constexpr std::size_t max_connections = 64;

using MainContext = Owned<GMainContext, g_main_context_unref>;
using ShowHandler = std::function<void(const std::string&)>;

// A request read off the main thread, answered on it once the window is shown. The handler is the service's:
// when the service has gone meanwhile, the connection is closed without an answer.
struct Answer {
    std::weak_ptr<const ShowHandler> on_show;
    FileDescriptor socket;
    std::string startup_id;

    static gboolean run(gpointer data) {
        run_or_die("instance channel", [data] {
            auto* answer_to = static_cast<Answer*>(data);
            if (const auto on_show = answer_to->on_show.lock()) {
                (*on_show)(answer_to->startup_id);
                (void)::send(answer_to->socket.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        });
        return G_SOURCE_REMOVE;
    }
    static void release(gpointer data) { delete static_cast<Answer*>(data); }
};

// One accepted connection, read until its line is whole.
struct Connection {
    FileDescriptor socket;
    std::string received;
    chr::steady_clock::time_point deadline;
};

// Accepts and reads on a thread of its own, so that neither a slow client nor many of them wait on the main
// thread or keep a start from being read; only showing the window runs on the main context.
class ThreadService final : public Service {
public:
    // Throws std::system_error when no thread can be started.
    ThreadService(FileDescriptor listening, ShowHandler on_show)
        : listening_(std::move(listening)), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          context_(g_main_context_ref_thread_default()),
          on_show_(std::make_shared<const ShowHandler>(std::move(on_show))) {
        if (!stop_.valid()) {
            throw std::system_error(errno, std::generic_category(), "eventfd");
        }
        thread_ = threads::spawn("instance-channel", [this] { serve(); });
    }
    ~ThreadService() override {
        const std::uint64_t one = 1;
        (void)::write(stop_.get(), &one, sizeof one);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    ThreadService(const ThreadService&) = delete;
    ThreadService& operator=(const ThreadService&) = delete;

private:
    void serve() {
        std::vector<pollfd> ready;
        for (;;) {
            ready.assign({{stop_.get(), POLLIN, 0}, {listening_.get(), POLLIN, 0}});
            for (const auto& connection : connections_) {
                ready.push_back({connection.socket.get(), POLLIN, 0});
            }
            const int polled = ::poll(ready.data(), ready.size(), wait_ms());
            if (polled < 0 && errno != EINTR) {
                logging::line("quillorbant", "second starts are no longer answered: {}", system_error("poll"));
                return;
            }
            if (ready[0].revents != 0) {
                return;
            }
            // Only the connections polled here are read: those accepted below are polled next time.
            std::size_t index = 2;
            for (auto it = connections_.begin(); it != connections_.end(); ++index) {
                const bool done = ready[index].revents != 0 && read(*it);
                it = done || chr::steady_clock::now() >= it->deadline ? connections_.erase(it) : std::next(it);
            }
            if (ready[1].revents != 0) {
                accept_all();
            }
        }
    }

    // Until the next connection's deadline, or for as long as it takes when none waits.
    int wait_ms() const {
        if (connections_.empty()) {
            return -1;
        }
        const auto left = connections_.front().deadline - chr::steady_clock::now();
        return static_cast<int>(std::max<chr::milliseconds::rep>(0, chr::ceil<chr::milliseconds>(left).count()));
    }

    void accept_all() {
        for (;;) {
            FileDescriptor socket(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!socket.valid()) {
                // EAGAIN once the queue is empty; out of descriptors, the longest waiting connection makes room.
                if ((errno == EMFILE || errno == ENFILE) && !connections_.empty()) {
                    connections_.pop_front();
                    continue;
                }
                return; // any other failure leaves the next start to try again
            }
            ucred peer{};
            socklen_t size = sizeof(peer);
            if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
                continue;
            }
            if (connections_.size() >= max_connections) {
                connections_.pop_front();
            }
            connections_.push_back({std::move(socket), {}, chr::steady_clock::now() + line_patience});
        }
    }

    // Reads what has arrived; true once the connection is done with here (handed on to be answered, or given up).
    bool read(Connection& connection) {
        char buffer[256];
        const ssize_t n = ::recv(connection.socket.get(), buffer, sizeof(buffer), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return false;
        }
        if (n <= 0) {
            return true;
        }
        connection.received.append(buffer, static_cast<std::size_t>(n));
        const auto end = connection.received.find('\n');
        if (end == std::string::npos) {
            return connection.received.size() > max_line;
        }
        if (auto id = parse_request(std::string_view(connection.received).substr(0, end))) {
            // The context holds the source until it has run.
            const Owned<GSource, g_source_unref> idle(g_idle_source_new());
            g_source_set_callback(idle.get(), Answer::run,
                                  new Answer{on_show_, std::move(connection.socket), std::move(*id)}, Answer::release);
            g_source_attach(idle.get(), context_.get());
        }
        return true;
    }

    FileDescriptor listening_;
    FileDescriptor stop_;
    MainContext context_;
    std::shared_ptr<const ShowHandler> on_show_; // the main context's closures hold it only while they run
    std::deque<Connection> connections_;         // oldest first: the deadlines come in this order
    std::thread thread_;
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
    // Both directories are the user's alone; the socket is too, whatever the directory's mode. The queue is the
    // system's longest: the accepting thread may be slow to run, and a burst of clients must not be refused.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(socket.get(), SOMAXCONN) != 0) {
        return tl::unexpected(system_error("listen"));
    }
    return socket;
}

tl::expected<std::unique_ptr<Service>, std::string> serve(FileDescriptor listening,
                                                          std::function<void(const std::string&)> on_show) {
    try {
        auto service = std::make_unique<ThreadService>(std::move(listening), std::move(on_show));
        return service;
    } catch (const std::system_error& e) {
        return tl::unexpected(fmt::format("no thread to serve it: {}", e.what()));
    }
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
