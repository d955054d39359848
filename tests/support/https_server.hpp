#pragma once
// A real HTTPS server on loopback for download tests, with a certificate authority made for the test run.
// The client keeps the real URL and is sent here with a "connect to" entry, so every text naming the URL
// stays exactly what the application would show.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace test_support {

struct TestCertificates {
    std::filesystem::path ca_file;   // the authority's certificate (PEM): what the client trusts
    std::filesystem::path cert_file; // the server's certificate for the host (PEM)
    std::filesystem::path key_file;  // the server's private key (PEM)
};

// A fresh authority and a server certificate for `host` (and 127.0.0.1), written into `dir`.
TestCertificates make_test_certificates(const std::filesystem::path& dir, const std::string& host);

class HttpsServer {
public:
    enum class Scheme { Https, Http };

    // Makes the certificates in `dir` and binds 127.0.0.1 on a free port. Register routes, then start(). With
    // Scheme::Http the server speaks plain HTTP (the certificates are made all the same).
    HttpsServer(const std::filesystem::path& dir, const std::string& host, Scheme scheme = Scheme::Https);
    ~HttpsServer(); // releases held handlers, stops and joins
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    httplib::Server& routes() { return *server_; }
    void start();

    int port() const { return port_; }
    const std::filesystem::path& ca_file() const { return certificates_.ca_file; }
    // A curl "connect to" entry sending every host and port to this server.
    std::string connect_to() const { return "::127.0.0.1:" + std::to_string(port_); }
    // Requests that have reached the server so far.
    int requests() const { return requests_.load(); }

    // Handlers that must hold a response back wait here until release() (or the timeout); true when released.
    bool wait_released(std::chrono::milliseconds timeout);
    void release();

private:
    TestCertificates certificates_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
};

} // namespace test_support
