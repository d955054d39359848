#pragma once
// Posts report envelopes to the service. It speaks HTTP through libsoup, which the web engine already maps into
// every process of ours: a sender costs the program its session's few allocations, where an HTTP library of
// its own would be megabytes of every run with reporting on.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace crash {

// How reports travel. The application uses the defaults; tests trust a certificate authority of their own.
struct Transport {
    std::optional<std::filesystem::path> ca_file;
    // The longest a request may wait on the service without progress: to connect, to send, or for each read.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// What the service answered, as far as the client reads it. Status 0: no answer (no connection, a refused
// certificate, a timeout, or a cancelled send).
struct Answer {
    long status = 0;
    std::optional<std::string> retry_after;
    std::optional<std::string> rate_limits; // "X-Sentry-Rate-Limits"
    std::string error;                      // why there is no answer
};

struct Post {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string content_type;
    std::string body;
};

class Sender {
public:
    explicit Sender(Transport transport);
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // Sends one request and reads its answer's status and headers; the body of the answer is not read. Redirects
    // are not followed. Call from one thread only: its connection belongs to the thread that first sends.
    Answer send(const Post& post);

    // Ends a send in progress, and fails every later one at once. Safe from any thread.
    void cancel();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace crash
