/*
 * Collects error events and one session record, and posts them as Sentry envelopes from a single
 * worker thread. An event is completed and counted in the session by capture(), waits in a bounded
 * queue, and is scrubbed and sent by the worker, which learns rate limits from each answer. Copies
 * of a Client share one Impl, whose mutex guards the queue, the session, the breadcrumbs and the
 * limits. A process-wide client serves the terminate handler and the observer of thread failures.
 * Closing allows the queue a limited time to drain; reports captured afterwards are dropped.
 */
#include "crash/client.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <random>
#include <thread>
#include <typeinfo>
#include <utility>

#include <cxxabi.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>

#include "crash/envelope.hpp"
#include "crash/rate_limits.hpp"
#include "log.hpp"
#include "owned.hpp"
#include "threads.hpp"

namespace crash {
using json_io::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view sdk_name = "quillorbant.native";
constexpr std::string_view sdk_version = "0.1.0";

// When uname fails the context still names the system, only without kernel version and
// architecture.
Json os_context() {
    utsname u{};
    Json os{{"name", "Linux"}};
    if (::uname(&u) == 0) {
        os["kernel_version"] = u.release;
        os["arch"] = u.machine;
    }
    return os;
}

// One envelope to send: an event and the session as it stands after it, or the session alone.
struct Pending {
    // With both set they travel in one envelope, so the session's error count arrives together
    // with the event it counts.
    std::optional<Json> event;
    std::optional<Json> session;
};

} // namespace

// Shared state of all copies of a Client. The mutex is not recursive: private_texts(), enqueue()
// and take_page_error() lock it themselves and must be called without it, while drop_limited() and
// count_error() expect it held.
struct Client::Impl {
    Impl(Endpoint e, Settings s, Transport t) : endpoint(std::move(e)), settings(std::move(s)), sender(std::move(t)) {}
    ~Impl() { stop(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The endpoint and the settings are const, so any thread reads them without the lock.
    const Endpoint endpoint;
    const Settings settings;
    Sender sender; // used by the worker alone, but for cancel()

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Pending> queue;
    bool busy = false; // the worker is sending one
    bool stopping = false;
    bool held = false; // the settings' hold, until release() or stop()
    std::deque<Json> breadcrumbs;
    std::optional<Json> session;
    std::chrono::system_clock::time_point session_started;
    std::function<scrub::Private()> private_source;
    RateLimits limits;
    std::deque<Clock::time_point> page_errors; // when the page errors of the last minute were taken
    std::mt19937_64 random{std::random_device{}()};
    std::thread worker;

    // Called once the rest of the Impl is set up, because the new thread reads the queue, the hold
    // and the limits at once.
    void start_worker() {
        worker = threads::spawn("crash-reporter", [this] { work(); });
    }

    void release() {
        const std::lock_guard lock(mutex);
        held = false;
        changed.notify_all();
    }

    // Waits for the queue to drain within the shutdown timeout, then ends the worker; the rest is dropped.
    void stop() {
        std::unique_lock lock(mutex);
        // After a join the thread is no longer joinable, so a later stop, such as the destructor's
        // after close(), returns here.
        if (!worker.joinable()) {
            return;
        }
        // A client still on hold would send nothing, so the hold is lifted to let the queued
        // reports use the timeout.
        held = false;
        changed.notify_all();
        // An empty queue is not enough: the worker takes an envelope out before sending it, and
        // busy covers that time.
        const bool drained = changed.wait_for(lock, settings.shutdown_timeout, [&] { return queue.empty() && !busy; });
        if (!drained) {
            // Cancelling is meant for the send in progress; clearing the queue makes the worker
            // find nothing more and return.
            sender.cancel();
            queue.clear();
        }
        // Set only after the wait, so reports that arrive while the queue drains are still
        // accepted.
        stopping = true;
        changed.notify_all();
        // The worker needs the mutex to finish its round, so joining with the lock held would
        // block both threads.
        lock.unlock();
        worker.join();
    }

    // The items of `pending` that the service has not asked to hold back; call under the lock.
    bool drop_limited(Pending& pending) {
        const auto now = Clock::now();
        if (pending.event && limits.limited("error", now)) {
            pending.event.reset();
        }
        if (pending.session && limits.limited("session", now)) {
            pending.session.reset();
        }
        // True means that nothing is left to send. If events alone are limited, the session still
        // goes out by itself.
        return !pending.event && !pending.session;
    }

    void enqueue(Pending pending) {
        constexpr std::size_t max_queued = 64; // a burst of reports beyond this is dropped, not held in memory
        const std::lock_guard lock(mutex);
        // The envelope being sent has already left the queue and does not count towards the 64.
        // The limit check comes last because it alters the envelope.
        if (stopping || queue.size() >= max_queued || drop_limited(pending)) {
            return;
        }
        queue.push_back(std::move(pending));
        changed.notify_all();
    }

    // Whether one more page error fits in the last minute's allowance; counts it when it does.
    bool take_page_error() {
        const auto now = Clock::now();
        const std::lock_guard lock(mutex);
        // A sliding window rather than a fixed minute: with errors taken at 0 s and 30 s, a call
        // at 60 s forgets the first and still counts the second.
        while (!page_errors.empty() && now - page_errors.front() >= std::chrono::minutes(1)) {
            page_errors.pop_front();
        }
        if (page_errors.size() >= settings.page_errors_per_minute) {
            return false;
        }
        page_errors.push_back(now);
        return true;
    }

    // The session with one more error, crashed on a fatal one; null when the run has no session.
    std::optional<Json> count_error(bool fatal) {
        if (!session) {
            return std::nullopt;
        }
        Json& s = *session;
        // The record queued at start carries init true to open the session; each later one updates
        // it.
        s["init"] = false;
        // Relies on the count being an unsigned number, which start() sets and continue_session()
        // checks.
        s["errors"] = s["errors"].get<std::uint64_t>() + 1;
        if (fatal) {
            // Nothing here sets the status back, so an ordinary error after a fatal one leaves the
            // session crashed.
            s["status"] = "crashed";
        }
        const auto now = std::chrono::system_clock::now();
        s["timestamp"] = rfc3339(now);
        s["duration"] = std::chrono::duration<double>(now - session_started).count();
        // Returns a copy, so the queued envelope keeps the counts of this moment while the session
        // goes on changing.
        return s;
    }

    // `scrub_now` scrubs the event against the user's texts of this moment, before it waits in the queue; it is
    // scrubbed again when it is sent.
    void capture(Json event, bool scrub_now) {
        if (!event.is_object()) {
            return;
        }
        if (scrub_now) {
            // Done before the lock is taken, because private_texts() locks the same mutex.
            event = scrub::event(event, private_texts());
        }
        std::unique_lock lock(mutex);
        // The draw lies in [0, 1): at a rate of 0.25, draws from 0.25 upwards are dropped and
        // about a quarter of the events remain. A dropped event returns before the session counts
        // it. The generator is shared, hence the draw under the lock.
        if (settings.sample_rate < 1.0 &&
            std::uniform_real_distribution<double>(0, 1)(random) >= settings.sample_rate) {
            return;
        }
        // The id, release and environment replace whatever the event brought; the timestamp,
        // platform and level are filled in only where missing.
        event["event_id"] = new_id();
        if (!event.contains("timestamp")) {
            event["timestamp"] = rfc3339(std::chrono::system_clock::now());
        }
        if (!event.contains("platform")) {
            event["platform"] = "native";
        }
        if (!event.contains("level")) {
            event["level"] = "error";
        }
        event["release"] = settings.release;
        event["environment"] = settings.environment;
        // Breadcrumbs may come as a plain array or as an object with "values". An event that
        // brings its own keeps them; an empty array counts as none and gets the client's.
        const Json* crumbs = json_io::optional_field(event, "breadcrumbs");
        const bool has_crumbs =
            crumbs && ((crumbs->is_array() && !crumbs->empty()) || (crumbs->is_object() && crumbs->contains("values")));
        if (!has_crumbs && !breadcrumbs.empty()) {
            Json values = Json::array();
            for (const auto& crumb : breadcrumbs) {
                values.push_back(crumb);
            }
            event["breadcrumbs"] = Json{{"values", std::move(values)}};
        }
        // Contexts of another type are replaced by an object, since the lookup of "os" below needs
        // one.
        if (!event.contains("contexts") || !event["contexts"].is_object()) {
            event["contexts"] = Json::object();
        }
        if (!event["contexts"].contains("os")) {
            event["contexts"]["os"] = os_context();
        }
        if (!event.contains("sdk")) {
            event["sdk"] = Json{{"name", sdk_name}, {"version", sdk_version}};
        }
        // Counted before the queue decides, so the session includes an error whose event is then
        // dropped for a full queue or a rate limit.
        auto session_now = count_error(event["level"] == "fatal");
        // enqueue() takes the mutex again, so it must be free by then.
        lock.unlock();
        enqueue({std::move(event), std::move(session_now)});
    }

    scrub::Private private_texts() {
        std::function<scrub::Private()> source;
        {
            // Only the copy of the source is made under the lock. The source itself runs without
            // it, so it neither holds up other threads nor deadlocks if it calls the client.
            const std::lock_guard lock(mutex);
            source = private_source;
        }
        // Caught here rather than reported: reporting its failure would ask the same source again.
        if (source) {
            try {
                return source();
            } catch (...) {
                logging::line("crash", "the user's texts could not be read; the report holds none of them");
            }
        }
        // Reached without a source or after it threw; the event is then scrubbed against the
        // user's paths alone.
        return scrub::user_paths();
    }

    void work() {
        for (;;) {
            Pending next;
            {
                std::unique_lock lock(mutex);
                // A hold keeps the worker asleep even with reports waiting, but stopping wakes it
                // regardless.
                changed.wait(lock, [&] { return stopping || (!held && !queue.empty()); });
                // An empty queue after the wait means that the client is stopping, which is the
                // worker's one way out. Anything still queued at that point is sent first.
                if (queue.empty()) {
                    return;
                }
                next = std::move(queue.front());
                queue.pop_front();
                // Checked a second time because an answer received while this envelope waited may
                // have brought a new limit.
                if (drop_limited(next)) {
                    continue;
                }
                // Set under the same lock as the pop, so stop() cannot see an empty queue and an
                // idle worker while an envelope is in hand.
                busy = true;
            }
            // Sent without the lock, so a slow connection does not block threads that capture
            // reports.
            const Answer answer = send(next);
            std::optional<RateLimits> learnt;
            {
                const std::lock_guard lock(mutex);
                if (limits.update(answer.status, answer.retry_after, answer.rate_limits, Clock::now())) {
                    // The copy lets the file be written below without holding the lock.
                    learnt = limits;
                }
            }
            if (learnt && settings.rate_limits_file) {
                if (auto kept =
                        learnt->save(*settings.rate_limits_file, Clock::now(), std::chrono::system_clock::now());
                    !kept) {
                    logging::line("crash", "the service's rate limits cannot be kept: {}", kept.error());
                }
            }
            const std::lock_guard lock(mutex);
            // Cleared after the limits are written, so the drain that stop() waits for includes
            // that write.
            busy = false;
            changed.notify_all();
        }
    }

    // Scrubs and posts one envelope. A report that cannot be delivered is dropped: the client has no
    // diagnostics of its own (its debug output is off) and retries nothing.
    Answer send(const Pending& pending) {
        // Asks the source afresh, so texts added while the report was queued are scrubbed too.
        const scrub::Private p = private_texts();
        Json header{{"sent_at", rfc3339(std::chrono::system_clock::now())},
                    {"sdk", Json{{"name", sdk_name}, {"version", sdk_version}}}};
        std::vector<envelope::Item> items;
        if (pending.event) {
            Json event = scrub::event(*pending.event, p);
            // The envelope header repeats the event's id, read from the scrubbed copy that is
            // sent; an envelope with a session alone has none.
            header["event_id"] = event.value("event_id", "");
            items.push_back({"event", json_io::dump_compact(event)});
        }
        if (pending.session) {
            items.push_back({"session", json_io::dump_compact(scrub::session(*pending.session, p))});
        }
        Post post{endpoint.envelope_url,
                  {{"X-Sentry-Auth", fmt::format("Sentry sentry_version=7, sentry_key={}, sentry_client={}/{}",
                                                 endpoint.public_key, sdk_name, sdk_version)}},
                  "application/x-sentry-envelope",
                  envelope::write(header, items)};
        Answer answer = sender.send(post);
        if (settings.debug) {
            logging::line("crash", "envelope of {} bytes: HTTP {}{}", post.body.size(), answer.status,
                          answer.error.empty() ? "" : ", " + answer.error);
        }
        return answer;
    }
};

Settings product_settings(std::string_view version) {
    Settings s;
    // Only the release is set here, so version "1.2.0" ends it in "@1.2.0"; the other fields keep
    // their defaults.
    s.release = fmt::format("Quillorbant@{}", version);
    return s;
}

Client Client::start(Endpoint endpoint, Settings settings, Transport transport) {
    Client client;
    client.impl_ = std::make_shared<Impl>(std::move(endpoint), std::move(settings), std::move(transport));
    Impl& impl = *client.impl_;
    // The set-up down to start_worker() takes no lock, as no other thread knows this Impl yet.
    impl.held = impl.settings.held;
    if (impl.settings.rate_limits_file) {
        // Both clocks are passed because limits are checked against the steady clock, whose
        // readings do not carry over a reboot.
        impl.limits.load(*impl.settings.rate_limits_file, Clock::now(), std::chrono::system_clock::now());
    }
    impl.private_source = [] { return scrub::user_paths(); };
    if (impl.settings.session) {
        impl.session_started = std::chrono::system_clock::now();
        const std::string now = rfc3339(impl.session_started);
        impl.session =
            Json{{"sid", new_id()},
                 {"init", true},
                 {"started", now},
                 {"timestamp", now},
                 {"status", "ok"},
                 {"errors", 0},
                 {"duration", 0.0},
                 {"attrs", Json{{"release", impl.settings.release}, {"environment", impl.settings.environment}}}};
        // Put into the queue directly, without enqueue(); the worker applies the loaded limits
        // when it takes the record out.
        impl.queue.push_back({std::nullopt, impl.session});
    }
    impl.start_worker();
    return client;
}

const Settings* Client::settings() const {
    // The pointer leads into the shared Impl, so it is valid only while some copy of this client
    // exists. A client that was not started gives null.
    return impl_ ? &impl_->settings : nullptr;
}

void Client::set_private(std::function<scrub::Private()> source) const {
    if (impl_) {
        const std::lock_guard lock(impl_->mutex);
        // Takes effect for reports already queued as well, because the worker asks the source
        // again before each send.
        impl_->private_source = std::move(source);
    }
}

void Client::capture_event(Json event) const {
    if (impl_) {
        impl_->capture(std::move(event), true);
    }
}

tl::expected<void, std::string> Client::capture_envelope(std::string_view text) const {
    if (!impl_) {
        // A client that was not started accepts the envelope and does nothing, which is not an
        // error for the caller.
        return {};
    }
    auto parsed = envelope::parse(text);
    if (!parsed) {
        return tl::unexpected(fmt::format("the envelope does not parse: {}", parsed.error()));
    }
    // Events are gathered first and captured afterwards, so one malformed event rejects the
    // envelope before any of it is reported.
    std::vector<Json> events;
    for (const auto& item : parsed->items) {
        if (item.type != "event") {
            continue; // sessions, client reports and attachments of the page's SDK stay here
        }
        auto event = json_io::parse(item.payload, json_io::Duplicates::Allow);
        if (!event || !event->is_object()) {
            return tl::unexpected(std::string("the envelope does not parse: an event is not a JSON object"));
        }
        events.push_back(std::move(*event));
    }
    for (auto& event : events) {
        // Events beyond the minute's allowance are dropped silently, and the call still succeeds.
        if (impl_->take_page_error()) {
            impl_->capture(std::move(event), true);
        }
    }
    return {};
}

std::optional<Json> Client::session() const {
    if (!impl_) {
        return std::nullopt;
    }
    const std::lock_guard lock(impl_->mutex);
    if (!impl_->session) {
        return std::nullopt;
    }
    Json s = *impl_->session;
    // The duration is brought up to date in the copy alone; the stored session changes when an
    // error is counted.
    s["duration"] = std::chrono::duration<double>(std::chrono::system_clock::now() - impl_->session_started).count();
    return s;
}

void Client::continue_session(Json session) const {
    // An adopted session needs an id and an unsigned error count, since count_error() reads that
    // count without checking. Anything else leaves the current session in place.
    if (!impl_ || !session.is_object() || !json_io::string_field(session, "sid") ||
        !json_io::u64_field(session, "errors")) {
        return;
    }
    const auto duration = json_io::f64_field(session, "duration").value_or(0.0);
    const std::lock_guard lock(impl_->mutex);
    // The start is moved back by the time already counted: a stored duration of 90 s puts it 90 s
    // before now, and an error 10 s later records 100 s. A missing duration counts as zero.
    impl_->session_started =
        std::chrono::system_clock::now() -
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(duration));
    impl_->session = std::move(session);
}

void Client::add_breadcrumb(Json crumb) const {
    if (!impl_ || !crumb.is_object()) {
        return;
    }
    // Held scrubbed against the user's texts of this moment: a word removed or a history text edited before the
    // next report is no longer among the texts its sending scrubs against.
    crumb = scrub::breadcrumb(crumb, impl_->private_texts());
    const std::lock_guard lock(impl_->mutex);
    if (!crumb.contains("timestamp")) {
        crumb["timestamp"] = rfc3339(std::chrono::system_clock::now());
    }
    impl_->breadcrumbs.push_back(std::move(crumb));
    // The oldest go first, and a maximum of zero keeps none.
    while (impl_->breadcrumbs.size() > impl_->settings.max_breadcrumbs) {
        impl_->breadcrumbs.pop_front();
    }
}

void Client::release() const {
    if (impl_) {
        impl_->release();
    }
}

void Client::close() const {
    if (impl_) {
        // Acts on the Impl that all copies share, so closing one copy ends reporting for the
        // others too.
        impl_->stop();
    }
}

namespace {

std::mutex process_mutex;
Client the_process_client;

// An event of one exception that nothing handled.
Json exception_event(std::string_view level, std::string_view type, std::string_view message,
                     std::string_view mechanism) {
    // The mechanism is marked as not handled, which tells the service that no code of the program
    // dealt with the exception.
    return Json{{"level", level},
                {"exception",
                 Json{{"values", Json::array({Json{{"type", type},
                                                   {"value", message},
                                                   {"mechanism", Json{{"type", mechanism}, {"handled", false}}}}})}}}};
}

[[noreturn]] void on_terminate() {
    // These texts stand when terminate was called with no exception in flight, for example by
    // destroying a thread that is still joinable.
    ExceptionText failure{"std::terminate", "terminate called without an active exception"};
    if (const std::exception_ptr current = std::current_exception()) {
        failure = describe(current);
    }
    logging::line("quillorbant", "fatal: uncaught exception: {}", failure.message);
    report_fatal(failure.type, failure.message);
    // _exit runs no destructors or exit handlers and flushes no streams, so the log output is
    // flushed by hand.
    std::fflush(stderr);
    ::_exit(101);
}

void report_contained(std::string_view what, const std::exception_ptr& failure) {
    // Uses "thread" as the kind, so the event carries a tag "thread" with the value of `what`.
    report_exception("thread", what, failure);
}

} // namespace

void set_process_client(const Client& client) {
    {
        const std::lock_guard lock(process_mutex);
        the_process_client = client;
    }
    // The handlers are installed outside the lock and stay in place if a disabled client is set
    // later; the report functions then return early.
    if (client.enabled()) {
        std::set_terminate(on_terminate);
        threads::observe_failures(&report_contained);
    }
}

Client process_client() {
    const std::lock_guard lock(process_mutex);
    // Hands out a copy, which keeps the Impl alive for the caller even if the process client is
    // replaced meanwhile.
    return the_process_client;
}

void report_fatal(std::string_view type, std::string_view message) {
    const Client client = process_client();
    if (!client.enabled()) {
        return;
    }
    // Not scrubbed at this point; send() scrubs the event before it is posted.
    client.impl_->capture(exception_event("fatal", type, message, "fatal"), false);
    // Waits up to the shutdown timeout for delivery, because the caller is about to end the
    // process. Later reports through this client are dropped.
    client.close();
}

ExceptionText describe(const std::exception_ptr& failure) {
    try {
        // Rethrowing is the way to reach the object behind the pointer. The pointer must not be
        // null, which both callers check first.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        int status = 0;
        // The demangled name is allocated with malloc, hence free as its deleter. It is null when
        // demangling fails, and the raw type name is used instead.
        const Owned<char, std::free> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status));
        return {name ? name.get() : typeid(e).name(), e.what()};
    } catch (...) {
        return {"unknown", "an exception of unknown type"};
    }
}

void report_exception(std::string_view kind, std::string_view name, const std::exception_ptr& failure) {
    const Client client = process_client();
    if (!client.enabled() || !failure) {
        return;
    }
    const ExceptionText text = describe(failure);
    Json event = exception_event("error", text.type, text.message, kind);
    // The kind serves as the tag's key as well as the mechanism: kind "thread" and name "loader"
    // give the tag thread=loader.
    event["tags"] = Json{{kind, name}};
    client.capture_event(std::move(event));
}

std::string new_id() {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    const std::lock_guard lock(mutex);
    // Each half is padded to 16 digits, so the id always has 32: a draw of 0x1f becomes
    // 000000000000001f.
    return fmt::format("{:016x}{:016x}", random(), random());
}

std::string rfc3339(std::chrono::system_clock::time_point at) {
    // Split into whole seconds for the calendar fields and a rest for the fraction: 1500 ms gives
    // 1970-01-01T00:00:01.500Z.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, ms % 1000);
}

} // namespace crash
