// The report sender against a bare loopback listener that answers (or does not) as a test says: what it does
// with redirects, with proxies named in the environment, and with a service that never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "crash/sender.hpp"
#include "file_descriptor.hpp"

namespace {
using namespace std::chrono_literals;

// Accepts one connection, reads its request head and answers with `response`; with none it keeps the
// connection open without a word until it is destroyed.
class Listener {
public:
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname() then
    // reports. Since listen() has succeeded before the constructor returns, a client may connect
    // at once: the connection waits in the queue until serve() accepts it.
    explicit Listener(std::string response) : response_(std::move(response)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(socket_.get(), 1) != 0 ||
            ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
        // Started last, once the socket listens and the response and port are set, because serve()
        // uses the members from another thread.
        serving_ = std::async(std::launch::async, [this] { return serve(); });
    }
    // On Linux this wakes an accept() still blocked because no client came. Without it the
    // destructor of serving_, which waits for the thread, would hang.
    ~Listener() { ::shutdown(socket_.get(), SHUT_RDWR); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return port_; }
    // The request head the listener read.
    std::string head() { return serving_.get(); }

private:
    std::string serve() {
        const FileDescriptor connection(::accept(socket_.get(), nullptr, nullptr));
        std::string head;
        char buffer[4096];
        // The head may arrive in pieces, so the whole text so far is searched: the blank line
        // ending it can straddle two reads. A failed accept() skips the loop and leaves the head
        // empty.
        while (connection.valid() && head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(connection.get(), buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            head.append(buffer, static_cast<std::size_t>(n));
        }
        if (!response_.empty()) {
            (void)::write(connection.get(), response_.data(), response_.size());
        } else {
            char byte = 0;
            (void)::read(connection.get(), &byte, 1); // until the sender gives up
        }
        // Cuts the blank line and any body bytes read along with the head. If the peer closed
        // early, find() gives npos and what did arrive is returned.
        return head.substr(0, head.find("\r\n\r\n"));
    }

    FileDescriptor socket_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::string response_;
    int port_ = 0;
    // Declared last so that it is destroyed first: a future from std::async blocks until its
    // thread ends, and serve() still needs the socket and the response until then. Its result can
    // be taken once, so head() is good for one call per listener.
    std::future<std::string> serving_;
};

crash::Post envelope_to(const std::string& url) {
    return {url, {{"X-Sentry-Auth", "Sentry sentry_key=k"}}, "application/x-sentry-envelope", "{}\n"};
}

// The redirect points to another port, so a sender that followed it would not report the 302 that
// this listener gave.
TEST(CrashSenderTest, AnswersStatusAndTheTwoHeadersTheClientReadsWithoutFollowingARedirect) {
    Listener service("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nRetry-After: 60\r\n"
                     "X-Sentry-Rate-Limits: 60:error:organization\r\nContent-Length: 0\r\n\r\n");
    crash::Sender sender({std::nullopt, 10s});
    const crash::Answer answer =
        sender.send(envelope_to("http://127.0.0.1:" + std::to_string(service.port()) + "/api/1/envelope/"));
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(answer.retry_after, "60");
    EXPECT_EQ(answer.rate_limits, "60:error:organization");
    // Waits for serve() to finish, so it comes after the send; before it, no request would ever
    // arrive and the call would block.
    const std::string head = service.head();
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST /api/1/envelope/ HTTP/1.1");
    EXPECT_NE(head.find("X-Sentry-Auth: Sentry sentry_key=k"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: application/x-sentry-envelope"), std::string::npos) << head;
}

// Names under .invalid never resolve, so a 200 can come only from the listener standing in as
// proxy. The variable is set before the sender is made and removed after the send, to keep it from
// the tests that follow.
TEST(CrashSenderTest, GoesThroughTheProxyTheEnvironmentNames) {
    Listener proxy("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    crash::Sender sender({std::nullopt, 10s});
    const crash::Answer answer = sender.send(envelope_to("http://reports.invalid/api/1/envelope/"));
    ::unsetenv("http_proxy");
    EXPECT_EQ(answer.status, 200) << answer.error;
    const std::string head = proxy.head();
    // A proxy is sent the full URL in the request line, where a server asked directly gets the
    // path alone, as in the redirect test.
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST http://reports.invalid/api/1/envelope/ HTTP/1.1");
}

TEST(CrashSenderTest, ACancelEndsASendTheServiceNeverAnswersAndEveryLaterOne) {
    Listener silent("");
    crash::Sender sender({std::nullopt, 60s});
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/api/1/envelope/";
    // Both sends on one thread, as the client's worker makes them: the second after the cancel.
    auto sending = std::async(std::launch::async,
                              [&] { return std::pair(sender.send(envelope_to(url)), sender.send(envelope_to(url))); });
    // Still pending after 300ms means that a send is really waiting on the silent listener when
    // the cancel comes.
    ASSERT_EQ(sending.wait_for(300ms), std::future_status::timeout) << "answered without an answer";
    sender.cancel();
    // The future is ready once both sends have returned, so a later send that waited for the
    // service would fail here too. The 5s are far below the 60s given to the sender, which keeps a
    // plain timeout from passing for a cancel.
    ASSERT_EQ(sending.wait_for(5s), std::future_status::ready);
    const auto [cancelled, later] = sending.get();
    // Status 0 stands for no HTTP answer at all; the reason is then in the error text.
    EXPECT_EQ(cancelled.status, 0);
    EXPECT_FALSE(cancelled.error.empty());
    EXPECT_EQ(later.status, 0);
}

} // namespace
