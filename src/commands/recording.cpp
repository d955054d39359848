#include "commands/recording.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <optional>
#include <span>

#include "audio/capture.hpp"
#include "audio/encode.hpp"
#include "data_folder.hpp"
#include "dictation.hpp"
#include "email_format.hpp"
#include "hallucination.hpp"
#include "history.hpp"
#include "log.hpp"
#include "microphone.hpp"
#include "models/paths.hpp"
#include "platform/desktop.hpp"
#include "prompts.hpp"
#include "settings.hpp"
#include "text_unicode.hpp"
#include "usage_stats.hpp"
#include "vocabulary.hpp"
#include "whisper/decoding_state.hpp"
#include "whisper/transcribe.hpp"

namespace commands::recording {
namespace {

using dictation::sample_rate;
constexpr std::uint64_t too_short_ms = dictation::too_short.count();
constexpr std::uint64_t silence_min_ms = dictation::silence_min.count();

// The settings when they can be read; callers fall back to defaults without reporting anything.
std::optional<AppSettings> current_settings(const AppHandle& app) {
    auto path = models::paths::settings_path(app);
    if (!path) {
        return std::nullopt;
    }
    auto read = settings::read_settings(*path);
    return read ? std::optional<AppSettings>(std::move(*read)) : std::nullopt;
}

std::optional<std::string> configured_microphone(const AppHandle& app) {
    auto settings = current_settings(app);
    return settings ? settings->microphone_device : std::nullopt;
}

// The desktop layer and the held capture stream are registered at start-up; a start without them cannot work.
struct Desktop {
    std::shared_ptr<platform::Desktop> desktop;
    std::shared_ptr<audio::capture::HeldStream> held;
};

std::optional<Desktop> desktop_of(const AppHandle& app) {
    auto desktop = app.managed().try_get<platform::Desktop>();
    auto held = app.managed().try_get<audio::capture::HeldStream>();
    if (!desktop || !desktop->audio_input || !desktop->permissions || !held) {
        return std::nullopt;
    }
    return Desktop{std::move(desktop), std::move(held)};
}

struct Loudness {
    float rms = 0.0f;
    float peak = 0.0f;
};

Loudness loudness(std::span<const float> samples) {
    if (samples.empty()) {
        return {};
    }
    float sum = 0.0f; // summed in order in single precision
    float peak = 0.0f;
    for (const float s : samples) {
        sum += s * s;
        peak = std::max(peak, std::fabs(s));
    }
    return {std::sqrt(sum / static_cast<float>(samples.size())), peak};
}

StopRecordingResult nothing_to_paste() {
    return {"", false, true};
}

// Clears `is_processing` however the stop ends.
struct ProcessingGuard {
    std::atomic<bool>& flag;
    ~ProcessingGuard() { flag.store(false); }
};

StopRecordingResult silent_stop(const AppHandle& app, AppState& state, std::uint64_t length_ms) {
    logging::line("recording", "silence detected ({}ms) — stream likely dead, invalidating", length_ms);
    // Cleared already when the stream reported a failure during the recording (the device went, the server
    // was lost): then the silence is that failure, and the user is told.
    const bool stream_failed = !state.stream_alive->get();
    audio::capture::invalidate_stream(state);
    const auto microphone = configured_microphone(app);
    if (!microphone) {
        logging::line("recording", "skipping transcription — no audio captured");
        if (stream_failed) {
            (void)app.emit("recording:error", std::string(audio::capture::capture_failed_text));
        }
        return nothing_to_paste();
    }
    const auto desktop = app.managed().try_get<platform::Desktop>();
    const bool present =
        desktop && desktop->audio_input && audio::capture::device_exists(*desktop->audio_input, *microphone);
    const std::string message =
        present ? fmt::format("Microphone '{}' is not receiving audio. Check the connection or choose another "
                              "microphone in settings.",
                              *microphone)
                : audio::capture::not_connected_message(*microphone);
    logging::line("recording", "{}", message);
    (void)app.emit("recording:error", message);
    return nothing_to_paste();
}

// ---- the steps of a start

// Whether this start has nothing to do: a stop is still running, a stop came after the start was asked for, or
// a recording runs on a live stream. A recording flag left behind by a dead stream is cleared here.
bool start_is_moot(AppState& state, std::uint64_t ticket) {
    if (state.is_processing->load()) {
        logging::line("recording", "start ignored — still processing previous recording");
        return true;
    }
    if (state.stops->load() != ticket) {
        logging::line("recording", "start ignored — a stop came after it was requested");
        return true;
    }
    if (state.is_recording->load()) {
        if (state.stream_alive->get()) {
            return true;
        }
        logging::line("recording", "clearing stale is_recording flag");
        state.is_recording->store(false);
    }
    return false;
}

// Asks for the Microphone permission when it is not granted yet; a refusal ends the start.
Result<void> ensure_microphone_permission(platform::PermissionProbe& permissions) {
    const int status = microphone::authorization_status(permissions);
    if (status == microphone::authorized) {
        return {};
    }
    logging::line("recording", "start blocked — mic permission {}", microphone::status_name(status));
    if (!microphone::request_access(permissions)) {
        // There is no per-application microphone permission here: what failed is the sound server.
        return unexpected(AppError::message(std::string(microphone::unavailable_text)));
    }
    return {};
}

// A running stream for the configured microphone (none: the system default input).
Result<void> open_configured_stream(const AppHandle& app, AppState& state, const Desktop& desktop) {
    const auto microphone = configured_microphone(app);
    logging::line("recording", "configured mic: {:?}", microphone.value_or("<system default>"));
    auto& input = *desktop.desktop->audio_input;
    if (microphone && !audio::capture::device_exists(input, *microphone)) {
        audio::capture::invalidate_stream(state);
        return unexpected(AppError::message(audio::capture::not_connected_message(*microphone)));
    }
    return audio::capture::ensure_stream(input, *desktop.held, state, microphone);
}

// Empties the buffer and raises the recording flag, unless a stop overtook this start meanwhile.
void begin_recording(AppState& state, std::uint64_t ticket) {
    state.samples->with([](std::vector<std::int16_t>& samples) { samples.clear(); });
    state.is_recording->store(true);
    // A stop that ran while this start loaded the model or opened the device has already taken its buffer; the
    // flag it cleared must stay cleared. Checking after setting leaves no window between the two.
    if (state.stops->load() != ticket) {
        state.is_recording->store(false);
        logging::line("recording", "start ignored — a stop came while it was starting");
    }
}

// Makes the decoding state of this dictation's transcription while the user speaks, on a blocking worker.
void prepare_decoding_state(const AppHandle& app, AppState& state) {
    auto context = state.speech_context->with(
        [](const std::optional<state::LoadedModel>& loaded) { return loaded ? loaded->context : nullptr; });
    if (!context) {
        return;
    }
    // Nobody waits for it: a stop that comes first takes the state when it is made, or makes its own, and a
    // stop that came before the worker did leaves nothing to make.
    (void)app.runtime().spawn_blocking(
        [states = state.decoding_states, recording = state.is_recording, context = std::move(context)] {
            if (!recording->load()) {
                return;
            }
            if (auto prepared = states->prepare(context); !prepared) {
                logging::line("recording", "decoding state not prepared: {}", prepared.error().display());
            }
        });
}

// ---- the steps of a stop

// Ends the recording and takes the whole buffer. An empty buffer from a stream that claims to be alive means the
// stream is not delivering: it is reopened at the next start.
std::vector<std::int16_t> take_samples(AppState& state) {
    state.is_recording->store(false);
    std::vector<std::int16_t> taken = state.samples->with([](std::vector<std::int16_t>& samples) {
        std::vector<std::int16_t> out;
        out.swap(samples);
        return out;
    });
    if (taken.empty() && state.stream_alive->get()) {
        logging::line("audio", "0 samples with live stream — invalidating, will reopen on next recording");
        state.stream_alive->set(false);
    }
    return taken;
}

// The recording as the recogniser takes it: floats in [-1, 1], at most 30 s.
struct Measured {
    std::vector<float> samples;
    std::uint64_t length_ms = 0; // of the whole recording, before the cap
    double audio_secs = 0.0;     // of what the recogniser hears
    Loudness level;
};

// Nothing when the recording is too short to transcribe.
std::optional<Measured> measure(std::vector<std::int16_t> taken) {
    const std::uint64_t n = taken.size();
    const std::uint64_t length_ms = n * 1000 / sample_rate;
    logging::line("recording", "stop: {} samples @ {}Hz mono = {}ms", n, sample_rate, length_ms);
    if (length_ms < too_short_ms) {
        logging::line("recording", "too short (< {}ms) — skipping", too_short_ms);
        return std::nullopt;
    }

    std::vector<float> floats(taken.size());
    std::transform(taken.begin(), taken.end(), floats.begin(),
                   [](std::int16_t s) { return static_cast<float>(s) / 32767.0f; });
    taken = {};
    floats = audio::encode::cap_to_30s(std::move(floats));
    const double audio_secs = static_cast<double>(floats.size()) / sample_rate;
    const Loudness level = loudness(floats);
    logging::line("recording", "whisper input: {} samples at 16kHz (rms={:.5f}, peak={:.5f})", floats.size(), level.rms,
                  level.peak);
    return Measured{std::move(floats), length_ms, audio_secs, level};
}

bool is_silent(const Measured& recording) {
    return recording.level.rms < dictation::silence_threshold && recording.level.peak < dictation::silence_threshold &&
           recording.length_ms >= silence_min_ms;
}

// What the recogniser heard, with the id of the model that heard it.
struct Heard {
    std::string text;
    std::string model_id;
};

// Runs one inference on a blocking worker, prompted with the mode and the dictionary.
Result<Heard> transcribe(const AppHandle& app, AppState& state, std::vector<float> samples, const std::string& mode) {
    const auto vocab = vocabulary::read_vocab(app);
    const std::string prompt = prompts::build_initial_prompt(mode, vocab ? vocab->terms : std::vector<std::string>{});

    // The model id is read under the same lock as the inference, so the history names the model that heard it
    // even when a load switches models meanwhile.
    auto answer =
        app.runtime()
            .spawn_blocking([recogniser = state.speech_context, states = state.decoding_states,
                             samples = std::move(samples), prompt, mode] {
                return recogniser->with([&](const std::optional<state::LoadedModel>& loaded) -> Result<Heard> {
                    if (!loaded || !loaded->context) {
                        return unexpected(AppError::model_not_loaded());
                    }
                    auto decoding = states->take(loaded->context);
                    if (!decoding) {
                        return unexpected(decoding.error());
                    }
                    auto text = whisper::transcribe::transcribe(*decoding, samples, prompt, mode);
                    states->release(std::move(*decoding)); // freed after the text is handed back
                    return std::move(text).map([&](std::string heard) {
                        return Heard{std::move(heard), loaded->model_id};
                    });
                });
            })
            .get();
    if (!answer) {
        return unexpected(AppError::message(fmt::format("transcription worker failed: {}", answer.error())));
    }
    return std::move(*answer);
}

// The result of a transcript that must not be pasted, or nothing when it may be.
std::optional<StopRecordingResult> rejected(const std::string& text, double audio_secs) {
    if (hallucination::is_hallucination(text)) {
        logging::line("recording", "filtered as hallucination");
        return StopRecordingResult{text, false, true};
    }
    if (hallucination::is_implausibly_long(text, audio_secs)) {
        logging::line("recording", "filtered as implausibly long ({} words for {:.1f}s audio)",
                      text_unicode::word_count(text), audio_secs);
        return StopRecordingResult{text, false, true};
    }
    return std::nullopt;
}

// The paste, after the pause, on a blocking worker (it waits for the main thread). The pause is a runtime timer,
// which holds no thread while it runs; a paste that is dropped unrun (the runtime shutting down) or fails
// unexpectedly breaks the promise.
Result<void> paste_after_pause(const AppHandle& app, const std::string& text) {
    auto answer = std::make_shared<std::promise<Result<void>>>();
    auto pasted = answer->get_future();
    // The promise lives only in the closures, so that dropping them breaks it.
    (void)app.runtime().after(dictation::paste_pause, "paste", [&app, text, answer = std::move(answer)]() mutable {
        (void)app.runtime().spawn_blocking(
            [&app, text, answer = std::move(answer)] { answer->set_value(paste_on_main_thread(app, text)); });
    });
    try {
        return pasted.get();
    } catch (const std::future_error& e) {
        return unexpected(AppError::message(fmt::format("paste join: {}", e.what())));
    }
}

// What the user is told of a pasted text that was not stored: which records lack it and why. The history's
// failure names the reason when both failed, as they mostly do for the same cause.
std::optional<std::string> save_error(const Result<void>& history, const Result<void>& usage) {
    if (history && usage) {
        return std::nullopt;
    }
    const char* lacking = !history && !usage ? "History and Usage" : !history ? "History" : "Usage";
    return fmt::format("{} could not store it: {}.", lacking,
                       data_folder::reason_words(!history ? history.error() : usage.error()));
}

// Pastes the text, then records it in the history and the usage statistics. A record that cannot be stored does
// not undo the paste: the result says so, and the history keeps only what its file holds.
Result<StopRecordingResult> paste_and_record(const AppHandle& app, AppState& state, const std::string& text,
                                             const std::string& model_id, double audio_secs) {
    logging::line("recording", "writing to clipboard + pasting");
    if (auto pasted = paste_after_pause(app, text); !pasted) {
        return unexpected(pasted.error());
    }

    const auto saved = history::append_entry(app, state, TranscriptionEntry{text, state::now_ms(), model_id});
    if (!saved) {
        logging::line("recording", "history save failed: {}", saved.error().debug());
    }
    const auto counted = usage_stats::record_dictation(app, text, audio_secs);
    if (!counted) {
        logging::line("recording", "usage record failed: {}", counted.error().debug());
    }
    return StopRecordingResult{text, true, false, save_error(saved, counted)};
}

} // namespace

json_io::Json to_json(const StopRecordingResult& result) {
    json_io::Json out = json_io::Json::object();
    out["transcript"] = result.transcript;
    out["pasted"] = result.pasted;
    out["filtered"] = result.filtered;
    if (result.save_error) {
        out["save_error"] = *result.save_error;
    }
    return out;
}

std::uint64_t start_ticket(const AppState& state) {
    return state.stops->load();
}

Result<void> recording_start(const AppHandle& app, AppState& state) {
    return recording_start(app, state, start_ticket(state));
}

Result<void> recording_start(const AppHandle& app, AppState& state, std::uint64_t ticket) {
    if (start_is_moot(state, ticket)) {
        return {};
    }
    if (auto loaded = ensure_model_loaded(app, state); !loaded) {
        return loaded;
    }
    const auto desktop = desktop_of(app);
    if (!desktop) {
        return unexpected(AppError::audio("the desktop layer is not set up"));
    }
    if (auto allowed = ensure_microphone_permission(*desktop->desktop->permissions); !allowed) {
        return allowed;
    }
    if (auto stream = open_configured_stream(app, state, *desktop); !stream) {
        return stream;
    }
    begin_recording(state, ticket);
    prepare_decoding_state(app, state);
    return {};
}

Result<StopRecordingResult> recording_stop(const AppHandle& app, AppState& state) {
    state.stops->fetch_add(1);
    state.is_processing->store(true);
    Result<StopRecordingResult> result;
    {
        ProcessingGuard guard{*state.is_processing};
        result = recording_stop_inner(app, state);
    }
    if (result) {
        (void)app.emit("transcription:complete", to_json(*result));
    }
    return result;
}

StopRecordingResult recording_cancel(const AppHandle& app, AppState& state) {
    state.stops->fetch_add(1);
    state.is_recording->store(false);
    // Not take_samples: a cancel soon after the start may find the buffer empty on a healthy stream.
    const std::size_t dropped = state.samples->with([](std::vector<std::int16_t>& samples) {
        const std::size_t n = samples.size();
        samples.clear();
        return n;
    });
    state.decoding_states->discard_prepared();
    logging::line("recording", "shortcut, not a dictation: {} samples dropped", dropped);
    StopRecordingResult result = nothing_to_paste();
    (void)app.emit("transcription:complete", to_json(result));
    return result;
}

Result<StopRecordingResult> recording_stop_inner(const AppHandle& app, AppState& state) {
    auto recording = measure(take_samples(state));
    if (!recording || is_silent(*recording)) {
        // Nothing is transcribed: the state made for it goes now, not at the next dictation.
        state.decoding_states->discard_prepared();
        return recording ? silent_stop(app, state, recording->length_ms) : nothing_to_paste();
    }

    const auto settings = current_settings(app);
    const std::string mode = settings ? settings->default_mode : std::string("general");
    auto heard = transcribe(app, state, std::move(recording->samples), mode);
    if (!heard) {
        return unexpected(heard.error());
    }

    const std::string text = email_format::maybe_format_transcript(mode, heard->text);
    logging::line("recording", "transcript: {} bytes", text.size()); // never the words themselves
    if (auto filtered = rejected(text, recording->audio_secs)) {
        return *filtered;
    }
    return paste_and_record(app, state, text, heard->model_id, recording->audio_secs);
}

Result<void> start_recording(const AppHandle& app, AppState& state) {
    return recording_start(app, state);
}

Result<StopRecordingResult> stop_recording(const AppHandle& app, AppState& state) {
    return recording_stop(app, state);
}

std::vector<TranscriptionEntry> get_transcription_history(AppState& state) {
    return state.history.get();
}

} // namespace commands::recording
