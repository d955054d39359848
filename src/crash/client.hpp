#pragma once
// The crash-report client: error events, breadcrumbs and the run's session, sent as envelopes from a
// background worker over HTTP(S). Copies share one client. A client made without an endpoint is off: every
// call does nothing, and it has no thread and no connection.

#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "crash/endpoint.hpp"
#include "crash/scrub.hpp"
#include "crash/sender.hpp"
#include "json_io.hpp"

namespace crash {

struct Settings {
    std::string release;
    std::string environment = "production";
    double sample_rate = 1.0; // the share of error events sent
    std::size_t max_breadcrumbs = 100;
    std::size_t page_errors_per_minute = 10; // the pages' error events beyond this in a minute are dropped
    bool session = true;                     // one session for the whole run, started with the client
    bool debug = false;                      // the client's own diagnostics on standard error
    bool held = false; // sends nothing until release() (or close()): start-up holds its first sends
    // Where the service's rate limits are kept for later processes (crash/rate_limits.hpp); none keeps them in
    // this client alone.
    std::optional<std::filesystem::path> rate_limits_file;
    std::chrono::milliseconds shutdown_timeout{2000};
};

// The product's settings: release "Quillorbant@<version>", everything else as above.
Settings product_settings(std::string_view version);

class Client {
public:
    Client() = default;
    // Starts the worker, and the session when the settings ask for one.
    static Client start(Endpoint endpoint, Settings settings, Transport transport = {});

    bool enabled() const { return impl_ != nullptr; }
    const Settings* settings() const;

    // Where the home directory and the user's own texts come from; asked each time a record is taken (on the
    // caller's thread) and again when a report is sent (on the worker). By default the home directory alone.
    void set_private(std::function<scrub::Private()> source) const;

    // An event of this process: ids, time, release, environment, the breadcrumbs so far and the system are
    // filled in. A "fatal" event marks the session crashed. Scrubbed as it is taken and again when it is sent.
    void capture_event(json_io::Json event) const;
    // An envelope from a page: its error events are sent like the process's own (with the release, the
    // environment and the breadcrumbs), everything else in it is dropped, and so is every error beyond the
    // settings' allowance of page errors per minute. Fails when it does not parse.
    tl::expected<void, std::string> capture_envelope(std::string_view text) const;
    // The run's session as it stands (its duration up to now); none when the client keeps no session.
    std::optional<json_io::Json> session() const;
    // Goes on with the session of the process this one reports for, so that its crash ends that session.
    void continue_session(json_io::Json session) const;

    // Keeps the newest `max_breadcrumbs`, each scrubbed as it is taken.
    void add_breadcrumb(json_io::Json crumb) const;

    // From now on a held client sends what it has queued and everything later.
    void release() const;

    // Sends what is queued within the shutdown timeout (a held client too), then stops the worker; what is not
    // sent by then is dropped, and nothing captured afterwards is sent.
    void close() const;

    struct Impl;

private:
    friend void report_fatal(std::string_view type, std::string_view message);
    std::shared_ptr<Impl> impl_;
};

// The process-wide client, used where no caller can hand one over (the terminate handler, fatal endings).
// Setting it installs the terminate handler: an uncaught exception becomes a fatal event, sent within the
// shutdown timeout, and the process ends with code 101.
void set_process_client(const Client& client);
Client process_client();

// One fatal event through the process client, sent (or dropped) within the shutdown timeout. It is scrubbed
// only when sent: the failing thread may hold a lock that reading the user's texts takes.
void report_fatal(std::string_view type, std::string_view message);

// An exception's type (demangled) and message, as a report names them.
struct ExceptionText {
    std::string type;
    std::string message;
};
ExceptionText describe(const std::exception_ptr& failure);

// An exception that ended a worker thread, a task or a callback (`kind` "thread", `name` the thread's) or a
// command handler (`kind` "command", `name` the command's): one error event through the process client, the
// name in its tags. Nothing when reporting is off. Setting an enabled process client has every exception that
// threads::run_contained catches reported this way.
void report_exception(std::string_view kind, std::string_view name, const std::exception_ptr& failure);

// A fresh event or session id: 32 lower-case hex digits.
std::string new_id();
// The time as RFC 3339 in UTC with milliseconds.
std::string rfc3339(std::chrono::system_clock::time_point at);

} // namespace crash
