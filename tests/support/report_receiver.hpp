#pragma once
// A loopback receiver of crash reports: the envelopes that reach it, parsed, and the answers it gives.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "crash/client.hpp"
#include "crash/envelope.hpp"
#include "support/https_server.hpp"
#include "support/temp_home.hpp"

namespace test_support {
using json_io::Json;
using namespace std::chrono_literals;

struct Received {
    std::string auth;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, Json>> items; // type, payload
};

// Under the sanitizers the reports travel over plain HTTP: GIO's TLS hands each session between GLib's threads
// behind locks the thread detector cannot see (its reports name no function to suppress), and the leak checker's
// tracer faults at exit on the worker threads it leaves waiting. The client's own threads and memory are what
// those builds check; the plain build runs the same tests over HTTPS.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto scheme = HttpsServer::Scheme::Http;
#else
constexpr auto scheme = HttpsServer::Scheme::Https;
#endif

class ReportReceiverTest : public ::testing::Test {
protected:
    explicit ReportReceiverTest(HttpsServer::Scheme receiver_scheme = scheme)
        : server{home.path() / "tls", "reports.test", receiver_scheme},
          url_scheme(receiver_scheme == HttpsServer::Scheme::Http ? "http" : "https") {}

    TempHome home;
    HttpsServer server;
    const char* url_scheme;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Received> received;
    bool hold = false;                              // responses wait for server.release()
    std::function<void(httplib::Response&)> answer; // how the service answers; 200 when unset

    void SetUp() override {
        server.routes().Post("/api/42/envelope/", [this](const httplib::Request& req, httplib::Response& res) {
            Received r{req.get_header_value("X-Sentry-Auth"), req.get_header_value("Content-Type"), req.body, {}};
            if (auto parsed = crash::envelope::parse(req.body)) {
                for (const auto& item : parsed->items) {
                    r.items.emplace_back(item.type, Json::parse(item.payload));
                }
            }
            std::function<void(httplib::Response&)> answer_now;
            {
                const std::lock_guard lock(mutex);
                received.push_back(std::move(r));
                answer_now = answer;
                arrived.notify_all();
            }
            if (hold) {
                server.wait_released(60s);
            }
            res.set_content("{}", "application/json");
            if (answer_now) {
                answer_now(res);
            }
        });
        server.start();
    }

    crash::Client start(crash::Settings settings = crash::product_settings("0.1.0")) {
        return crash::Client::start(
            {fmt::format("{}://127.0.0.1:{}/api/42/envelope/", url_scheme, server.port()), "pubkey"},
            std::move(settings), {server.ca_file(), 20s});
    }

    // The endpoint that names this receiver, for a process of the program's own.
    std::string endpoint() const { return fmt::format("{}://pubkey@127.0.0.1:{}/42", url_scheme, server.port()); }

    // The first `n` envelopes, once they have arrived.
    std::vector<Received> wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, 20s, [&] { return received.size() >= n; });
        return received;
    }

    // Every envelope so far, after a pause in which a late one would arrive.
    std::vector<Received> settled(std::chrono::milliseconds pause = 500ms) {
        std::this_thread::sleep_for(pause);
        const std::lock_guard lock(mutex);
        return received;
    }
};

} // namespace test_support
