#include "platform/linux/pulse_audio.hpp"

#include <exception>
#include <mutex>

#include "dictation.hpp"
#include "log.hpp"
#include "platform/linux/pulse_library.hpp"

namespace platform {
namespace {

// libpulse's functions. The first request loads the library before it makes any of libpulse's handles, so
// everything below that holds a handle or runs in a request finds it loaded.
const pulse_library::Functions& pa() {
    return *pulse_library::functions();
}

// Owners of libpulse's handles. Contexts, streams and operations are released with the loop locked.
struct MainloopRelease {
    void operator()(pa_threaded_mainloop* mainloop) const noexcept {
        pa().threaded_mainloop_stop(mainloop); // does nothing when the loop's thread never started
        pa().threaded_mainloop_free(mainloop);
    }
};
using Mainloop = std::unique_ptr<pa_threaded_mainloop, MainloopRelease>;

// Detached from its callback first, so that a closing connection calls nothing of ours.
struct ContextRelease {
    void operator()(pa_context* context) const noexcept {
        pa().context_set_state_callback(context, nullptr, nullptr);
        pa().context_disconnect(context);
        pa().context_unref(context);
    }
};
using Context = std::unique_ptr<pa_context, ContextRelease>;

// Never waits for the server: the callbacks are detached, then the stream is disconnected and dropped.
struct StreamRelease {
    void operator()(pa_stream* stream) const noexcept {
        pa().stream_set_state_callback(stream, nullptr, nullptr);
        pa().stream_set_read_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa().stream_get_state(stream))) {
            pa().stream_disconnect(stream);
        }
        pa().stream_unref(stream);
    }
};
using Stream = std::unique_ptr<pa_stream, StreamRelease>;

struct OperationRelease {
    void operator()(pa_operation* operation) const noexcept { pa().operation_unref(operation); }
};
using Operation = std::unique_ptr<pa_operation, OperationRelease>;

struct TimeEventRelease {
    pa_mainloop_api* api;
    void operator()(pa_time_event* event) const noexcept { api->time_free(event); }
};
using TimeEvent = std::unique_ptr<pa_time_event, TimeEventRelease>;

class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* mainloop) : mainloop_(mainloop) {
        if (mainloop_) {
            pa().threaded_mainloop_lock(mainloop_);
        }
    }
    ~LoopLock() {
        if (mainloop_) {
            pa().threaded_mainloop_unlock(mainloop_);
        }
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* mainloop_;
};

} // namespace

struct PulseAudioInput::Loop {
    Mainloop mainloop;       // loaded and started by the first request
    std::string start_error; // why the last start failed
    Context context;         // replaced when the server was lost
    std::optional<std::string> server;
    // One request at a time: a wait releases the loop lock, and a second requester could otherwise drop and
    // free the context (time-out, lost server) that the first still reads when it wakes.
    std::mutex requests;

    // The context goes with the loop locked; the loop itself (stopped, then freed) after it.
    ~Loop() {
        LoopLock lock(mainloop.get());
        context.reset();
    }
};

namespace {

using Loop = PulseAudioInput::Loop;
using Millis = std::chrono::milliseconds;

// Callbacks run on the loop's thread, inside libpulse: nothing may be thrown through them.
template <typename F> void contained(const char* what, F&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        logging::line("audio", "{} failed: {}", what, e.what());
    } catch (...) {
        logging::line("audio", "{} failed", what);
    }
}

void signal_loop(pa_threaded_mainloop* mainloop) {
    pa().threaded_mainloop_signal(mainloop, 0);
}

struct Timer {
    pa_threaded_mainloop* mainloop;
    bool fired = false;
};

void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* timer = static_cast<Timer*>(userdata);
    timer->fired = true;
    signal_loop(timer->mainloop);
}

// With the loop locked: waits until `done()` holds or `timeout` has passed; false on the time-out.
template <typename Done> bool wait_locked(pa_threaded_mainloop* mainloop, Done done, Millis timeout) {
    if (done()) {
        return true;
    }
    Timer timer{mainloop};
    pa_mainloop_api* api = pa().threaded_mainloop_get_api(mainloop);
    struct timeval when {};
    pa().gettimeofday(&when);
    pa().timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
    const TimeEvent event(api->time_new(api, &when, on_timer, &timer), {api});
    while (!done() && !timer.fired) {
        pa().threaded_mainloop_wait(mainloop);
    }
    return done();
}

std::string context_error(pa_context* context) {
    return pa().strerror(pa().context_errno(context));
}

std::string timeout_text() {
    return fmt::format("the sound server did not answer within {} ms", PulseAudioInput::request_timeout.count());
}

void on_context_state(pa_context*, void* userdata) {
    signal_loop(static_cast<pa_threaded_mainloop*>(userdata));
}

// With the request's turn held: the running loop, loading libpulse and starting the loop's thread the first time
// (and again after a failed start); null when that failed, with the reason in `start_error`.
pa_threaded_mainloop* started(Loop& loop) {
    if (loop.mainloop) {
        return loop.mainloop.get();
    }
    if (auto loaded = pulse_library::load(); !loaded) {
        loop.start_error = loaded.error();
        return nullptr;
    }
    Mainloop mainloop(pa().threaded_mainloop_new());
    if (!mainloop) {
        loop.start_error = "the audio main loop could not be made";
        return nullptr;
    }
    pa().threaded_mainloop_set_name(mainloop.get(), "audio");
    if (pa().threaded_mainloop_start(mainloop.get()) < 0) {
        loop.start_error = "the audio main loop could not be started";
        return nullptr;
    }
    loop.mainloop = std::move(mainloop);
    return loop.mainloop.get();
}

// With the loop locked: a ready context, connecting (again) when there is none or the server was lost.
tl::expected<pa_context*, std::string> connected(Loop& loop) {
    if (!loop.mainloop) {
        return tl::unexpected(loop.start_error);
    }
    if (loop.context && !PA_CONTEXT_IS_GOOD(pa().context_get_state(loop.context.get()))) {
        loop.context.reset();
    }
    if (!loop.context) {
        loop.context.reset(pa().context_new(pa().threaded_mainloop_get_api(loop.mainloop.get()), "Quillorbant"));
        if (!loop.context) {
            return tl::unexpected(std::string("cannot create a sound server context"));
        }
        pa().context_set_state_callback(loop.context.get(), on_context_state, loop.mainloop.get());
        if (pa().context_connect(loop.context.get(), loop.server ? loop.server->c_str() : nullptr,
                                 PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            std::string text = context_error(loop.context.get());
            loop.context.reset();
            return tl::unexpected(text);
        }
    }
    pa_context* context = loop.context.get();
    const bool settled = wait_locked(
        loop.mainloop.get(),
        [&] {
            const pa_context_state_t state = pa().context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        PulseAudioInput::request_timeout);
    if (pa().context_get_state(context) == PA_CONTEXT_READY) {
        return context;
    }
    std::string text = settled ? context_error(context) : timeout_text();
    loop.context.reset();
    return tl::unexpected(text);
}

// One request to the sound server: requests run one at a time (waiting releases the loop lock, and another caller
// must not free the shared context meanwhile), with the loop locked and a ready context, or why there is none.
class Request {
public:
    explicit Request(Loop& loop) : one_(loop.requests), lock_(started(loop)), context(connected(loop)) {}

private:
    std::lock_guard<std::mutex> one_;
    LoopLock lock_;

public:
    tl::expected<pa_context*, std::string> context;
};

// With the loop locked: runs one request to its end. `done` is set by the request's callback.
tl::expected<void, std::string> finish(Loop& loop, pa_context* context, Operation op, const bool& done) {
    if (!op) {
        return tl::unexpected(context_error(context));
    }
    const bool answered = wait_locked(
        loop.mainloop.get(),
        [&] {
            return done || pa().operation_get_state(op.get()) != PA_OPERATION_RUNNING ||
                   !PA_CONTEXT_IS_GOOD(pa().context_get_state(context));
        },
        PulseAudioInput::request_timeout);
    if (pa().operation_get_state(op.get()) == PA_OPERATION_RUNNING) {
        pa().operation_cancel(op.get()); // its callback will not run after this
    }
    if (done) {
        return {};
    }
    return tl::unexpected(answered ? context_error(context) : timeout_text());
}

struct SourceQuery {
    pa_threaded_mainloop* mainloop;
    std::vector<AudioDevice> devices{};
    bool done = false;
    bool failed = false;
};

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* query = static_cast<SourceQuery*>(userdata);
    if (eol != 0) {
        query->failed = query->failed || eol < 0;
        query->done = true;
        signal_loop(query->mainloop);
        return;
    }
    if (info->monitor_of_sink != PA_INVALID_INDEX) {
        return; // what a sink plays, not a microphone
    }
    contained("listing sources", [&] {
        AudioDevice device;
        device.id = info->name ? info->name : "";
        if (info->description) {
            device.name = std::string(info->description);
        }
        query->devices.push_back(std::move(device));
    });
}

struct ServerQuery {
    pa_threaded_mainloop* mainloop;
    std::string default_source{};
    bool done = false;
};

void on_server(pa_context*, const pa_server_info* info, void* userdata) {
    auto* query = static_cast<ServerQuery*>(userdata);
    contained("reading the server info", [&] {
        if (info && info->default_source_name) {
            query->default_source = info->default_source_name;
        }
    });
    query->done = true;
    signal_loop(query->mainloop);
}

struct StreamCallbacks {
    pa_threaded_mainloop* mainloop;
    DataCallback on_data;
    ErrorCallback on_error;
    bool ready = false;
    bool reported = false;
};

void on_stream_state(pa_stream* stream, void* userdata) {
    auto* callbacks = static_cast<StreamCallbacks*>(userdata);
    const pa_stream_state_t state = pa().stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        callbacks->ready = true;
    } else if (!PA_STREAM_IS_GOOD(state) && callbacks->ready && !callbacks->reported) {
        // A removed source kills a stream that may not move; a lost server fails every stream.
        callbacks->reported = true;
        contained("the stream's error callback",
                  [&] { callbacks->on_error(context_error(pa().stream_get_context(stream))); });
    }
    signal_loop(callbacks->mainloop);
}

void on_stream_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* callbacks = static_cast<StreamCallbacks*>(userdata);
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa().stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
            return;
        }
        if (data) { // no data with a size is a hole in the stream: skipped
            contained("the stream's data callback", [&] {
                callbacks->on_data(std::span<const std::byte>(static_cast<const std::byte*>(data), bytes));
            });
        }
        pa().stream_drop(stream);
    }
}

class PulseStream : public InputStream {
public:
    PulseStream(std::shared_ptr<Loop> loop, Stream stream, std::unique_ptr<StreamCallbacks> callbacks,
                std::string device_id, std::size_t fragment_bytes)
        : loop_(std::move(loop)), stream_(std::move(stream)), callbacks_(std::move(callbacks)),
          device_id_(std::move(device_id)), fragment_bytes_(fragment_bytes) {}

    // Under the loop lock, and before the callbacks' state goes.
    ~PulseStream() override {
        LoopLock lock(loop_->mainloop.get());
        stream_.reset();
    }

    tl::expected<void, std::string> play() override {
        const std::lock_guard one_request(loop_->requests);
        LoopLock lock(loop_->mainloop.get());
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(fragment_bytes_); // else the server sends 2 s at a time
        // A stream that may not move fails when its source goes away, instead of moving to another microphone.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        pa_stream* stream = stream_.get();
        pa_context* context = pa().stream_get_context(stream);
        if (pa().stream_connect_record(stream, device_id_.empty() ? nullptr : device_id_.c_str(), &attr, flags) < 0) {
            return tl::unexpected(context_error(context));
        }
        const bool settled = wait_locked(
            loop_->mainloop.get(), [&] { return pa().stream_get_state(stream) != PA_STREAM_CREATING; },
            PulseAudioInput::request_timeout);
        if (pa().stream_get_state(stream) == PA_STREAM_READY) {
            callbacks_->ready = true;
            return {};
        }
        return tl::unexpected(settled ? context_error(context) : timeout_text());
    }

private:
    std::shared_ptr<Loop> loop_;
    Stream stream_;
    std::unique_ptr<StreamCallbacks> callbacks_;
    std::string device_id_;
    std::size_t fragment_bytes_;
};

} // namespace

PulseAudioInput::PulseAudioInput(std::optional<std::string> server) : loop_(std::make_shared<Loop>()) {
    loop_->server = std::move(server);
}

PulseAudioInput::~PulseAudioInput() = default;

tl::expected<std::vector<AudioDevice>, std::string> PulseAudioInput::devices() {
    Request request(*loop_);
    auto& context = request.context;
    if (!context) {
        return tl::unexpected(context.error());
    }
    SourceQuery query{loop_->mainloop.get()};
    auto done =
        finish(*loop_, *context, Operation(pa().context_get_source_info_list(*context, on_source, &query)), query.done);
    if (!done) {
        return tl::unexpected(done.error());
    }
    if (query.failed) {
        return tl::unexpected(context_error(*context));
    }
    return std::move(query.devices);
}

std::optional<AudioDevice> PulseAudioInput::default_input() {
    Request request(*loop_);
    auto& context = request.context;
    if (!context) {
        return std::nullopt;
    }
    ServerQuery server{loop_->mainloop.get()};
    if (!finish(*loop_, *context, Operation(pa().context_get_server_info(*context, on_server, &server)), server.done) ||
        server.default_source.empty()) {
        return std::nullopt;
    }
    SourceQuery source{loop_->mainloop.get()};
    auto done = finish(
        *loop_, *context,
        Operation(pa().context_get_source_info_by_name(*context, server.default_source.c_str(), on_source, &source)),
        source.done);
    // A monitor as the default (a server without microphones picks one) is no input: it yields no device.
    if (!done || source.failed || source.devices.empty()) {
        return std::nullopt;
    }
    return std::move(source.devices.front());
}

tl::expected<StreamConfig, std::string> PulseAudioInput::default_config(const AudioDevice&) {
    return StreamConfig{dictation::sample_rate, 1, SampleFormat::I16};
}

tl::expected<std::unique_ptr<InputStream>, std::string> PulseAudioInput::build_input_stream(const AudioDevice& device,
                                                                                            const StreamConfig& config,
                                                                                            DataCallback on_data,
                                                                                            ErrorCallback on_error) {
    pa_sample_spec spec{};
    switch (config.format) {
    case SampleFormat::I16:
        spec.format = PA_SAMPLE_S16NE;
        break;
    case SampleFormat::F32:
        spec.format = PA_SAMPLE_FLOAT32NE;
        break;
    default:
        return tl::unexpected(fmt::format("the sound server cannot deliver {}", format_name(config.format)));
    }
    spec.rate = config.sample_rate;
    spec.channels = static_cast<std::uint8_t>(config.channels);
    if (auto loaded = pulse_library::load(); !loaded) {
        return tl::unexpected(loaded.error());
    }
    if (!pa().sample_spec_valid(&spec) || config.channels > PA_CHANNELS_MAX) {
        return tl::unexpected(std::string("invalid sample specification"));
    }
    Request request(*loop_);
    auto& context = request.context;
    if (!context) {
        return tl::unexpected(context.error());
    }
    Stream stream(pa().stream_new(*context, "Dictation", &spec, nullptr));
    if (!stream) {
        return tl::unexpected(context_error(*context));
    }
    auto callbacks = std::make_unique<StreamCallbacks>(
        StreamCallbacks{loop_->mainloop.get(), std::move(on_data), std::move(on_error)});
    pa().stream_set_state_callback(stream.get(), on_stream_state, callbacks.get());
    pa().stream_set_read_callback(stream.get(), on_stream_read, callbacks.get());
    const std::size_t fragment = pa().usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec); // 20 ms per callback
    return std::make_unique<PulseStream>(loop_, std::move(stream), std::move(callbacks), device.id, fragment);
}

bool PulseAudioInput::server_answers() {
    Request request(*loop_);
    auto& context = request.context;
    if (!context) {
        return false;
    }
    ServerQuery server{loop_->mainloop.get()};
    return finish(*loop_, *context, Operation(pa().context_get_server_info(*context, on_server, &server)), server.done)
        .has_value();
}

} // namespace platform
