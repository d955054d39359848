/*
 * Creates a throwaway certificate authority and a server certificate signed by it, then runs an
 * httplib server on a loopback port. Constructing an HttpsServer writes the PEM files, loads them
 * for TLS and binds, so the port is known before start() launches the listening thread. Handlers
 * run on the server's threads and share a request counter and a release flag with the test. The
 * destructor sets that flag before it stops the server.
 */
#include "support/https_server.hpp"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace test_support {
namespace {
namespace fs = std::filesystem;

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
// unique_ptr skips its deleter for null, so a failed fopen() never reaches fclose().
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificates: ") + what);
    }
}

// The context supplies what some values are computed from: "hash" uses the key of `cert`, while
// "keyid" copies the key identifier of `issuer`, which must therefore already have one.
// X509_add_ext stores a copy, so the local extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Leaves the certificate without issuer, extensions and signature, which the caller adds in that
// order.
Cert new_certificate(EVP_PKEY* key, const std::string& common_name, long serial) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, which tolerates small clock differences, until two days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    return cert;
}

// Writes the certificate if one is given, otherwise the key, so exactly one of the two should be
// non-null. The key is written unencrypted, as no cipher is passed.
void write_pem(const fs::path& path, X509* cert, EVP_PKEY* key) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    check(file != nullptr, "open output");
    check(cert ? PEM_write_X509(file.get(), cert) == 1
               : PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "write PEM");
}

} // namespace

TestCertificates make_test_certificates(const fs::path& dir, const std::string& host) {
    fs::create_directories(dir);
    Key ca_key(EVP_EC_gen("P-256"));
    Key server_key(EVP_EC_gen("P-256"));
    check(ca_key && server_key, "key generation");

    Cert ca = new_certificate(ca_key.get(), "Quillorbant Test CA", 1);
    // Issuer and subject are the same name, which makes the authority self-signed.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the names and extensions; a later change
    // would invalidate it.
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign authority");

    Cert server = new_certificate(server_key.get(), host, 2);
    // The issuer must equal the authority's subject for a client to link the two certificates.
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_extension(server.get(), ca.get(), NID_subject_alt_name, "DNS:" + host + ",IP:127.0.0.1");
    add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
    check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "sign server");

    TestCertificates files{dir / "test-ca.pem", dir / "server.pem", dir / "server.key"};
    write_pem(files.ca_file, ca.get(), nullptr);
    write_pem(files.cert_file, server.get(), nullptr);
    write_pem(files.key_file, nullptr, server_key.get());
    return files;
}

// The certificates are initialised first, as the TLS server reads their files in its constructor.
HttpsServer::HttpsServer(const fs::path& dir, const std::string& host, Scheme scheme)
    : certificates_(make_test_certificates(dir, host)),
      server_(scheme == Scheme::Http ? std::make_unique<httplib::Server>()
                                     : std::make_unique<httplib::SSLServer>(certificates_.cert_file.c_str(),
                                                                            certificates_.key_file.c_str())) {
    if (!server_->is_valid()) {
        throw std::runtime_error("test HTTPS server: invalid TLS set-up");
    }
    // Runs before routing, so requests without a matching route count too. Unhandled lets normal
    // routing continue.
    server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
        ++requests_;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("test HTTPS server: cannot bind a loopback port");
    }
}

void HttpsServer::start() {
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() before the loop runs would be lost and leave the thread listening forever.
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

HttpsServer::~HttpsServer() {
    // A handler still held in wait_released() would keep its server thread busy and delay the join
    // below until its timeout.
    release();
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool HttpsServer::wait_released(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate returns at once if release() has already happened and ignores spurious
    // wake-ups. The flag is never reset, so one release frees later waiters as well.
    return released_cv_.wait_for(lock, timeout, [this] { return released_; });
}

void HttpsServer::release() {
    {
        std::lock_guard guard(mutex_);
        // Set under the lock so that a waiter cannot test the flag, miss the notification and then
        // sleep.
        released_ = true;
    }
    released_cv_.notify_all();
}

} // namespace test_support
