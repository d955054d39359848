#include "commands/recording.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <span>
#include <thread>

#include "audio/capture.hpp"
#include "audio/encode.hpp"
#include "email_format.hpp"
#include "hallucination.hpp"
#include "history.hpp"
#include "log.hpp"
#include "microphone.hpp"
#include "models/paths.hpp"
#include "platform/desktop.hpp"
#include "prompts.hpp"
#include "text_unicode.hpp"
#include "usage_stats.hpp"
#include "whisper/transcribe.hpp"
#include <settings.hpp>   // the core module
#include <vocabulary.hpp> // the core module

namespace commands::recording {
namespace {

constexpr std::uint64_t sample_rate = 16'000;
constexpr std::uint64_t too_short_ms = 100;
constexpr std::uint64_t silence_min_ms = 500;
constexpr float silence_threshold = 0.0001f;
constexpr auto paste_pause = std::chrono::milliseconds(100);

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

Result<StopRecordingResult> silent_stop(const AppHandle& app, AppState& state, std::uint64_t length_ms) {
    logging::line("recording", "silence detected ({}ms) — stream likely dead, invalidating", length_ms);
    audio::capture::invalidate_stream(state);
    const auto microphone = configured_microphone(app);
    if (!microphone) {
        logging::line("recording", "skipping transcription — no audio captured");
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

} // namespace

json_io::Json to_json(const StopRecordingResult& result) {
    json_io::Json out = json_io::Json::object();
    out["transcript"] = result.transcript;
    out["pasted"] = result.pasted;
    out["filtered"] = result.filtered;
    return out;
}

std::uint64_t start_ticket(const AppState& state) {
    return state.stops->load();
}

Result<void> recording_start(const AppHandle& app, AppState& state) {
    return recording_start(app, state, start_ticket(state));
}

Result<void> recording_start(const AppHandle& app, AppState& state, std::uint64_t ticket) {
    const auto overtaken = [&] { return state.stops->load() != ticket; };
    if (state.is_processing->load()) {
        logging::line("recording", "start ignored — still processing previous recording");
        return {};
    }
    if (overtaken()) {
        logging::line("recording", "start ignored — a stop came after it was requested");
        return {};
    }
    if (state.is_recording->load()) {
        if (state.stream_alive->get()) {
            return {};
        }
        logging::line("recording", "clearing stale is_recording flag");
        state.is_recording->store(false);
    }

    if (auto loaded = ensure_model_loaded(app, state); !loaded) {
        return loaded;
    }

    const auto desktop = desktop_of(app);
    if (!desktop) {
        return unexpected(AppError::audio("the desktop layer is not set up"));
    }
    if (const int status = microphone::authorization_status(*desktop->desktop->permissions);
        status != microphone::authorized) {
        logging::line("recording", "start blocked — mic permission {}", microphone::status_name(status));
        if (!microphone::request_access(*desktop->desktop->permissions)) {
            return unexpected(AppError::message("Microphone permission denied. Open Settings → Privacy & Security → "
                                                "Microphone and enable access for this app."));
        }
    }

    const auto microphone = configured_microphone(app);
    logging::line("recording", "configured mic: {:?}", microphone.value_or("<system default>"));
    auto& input = *desktop->desktop->audio_input;
    if (microphone && !audio::capture::device_exists(input, *microphone)) {
        audio::capture::invalidate_stream(state);
        return unexpected(AppError::message(audio::capture::not_connected_message(*microphone)));
    }
    if (auto stream = audio::capture::ensure_stream(input, *desktop->held, state, microphone); !stream) {
        return stream;
    }

    state.samples->with([](std::vector<std::int16_t>& samples) { samples.clear(); });
    state.is_recording->store(true);
    // A stop that ran while this start loaded the model or opened the device has already taken its buffer; the
    // flag it cleared must stay cleared. Checking after setting leaves no window between the two.
    if (overtaken()) {
        state.is_recording->store(false);
        logging::line("recording", "start ignored — a stop came while it was starting");
    }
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

Result<StopRecordingResult> recording_stop_inner(const AppHandle& app, AppState& state) {
    state.is_recording->store(false);
    std::vector<std::int16_t> taken = state.samples->with([](std::vector<std::int16_t>& samples) {
        std::vector<std::int16_t> out;
        out.swap(samples);
        return out;
    });
    const std::uint64_t n = taken.size();
    if (n == 0 && state.stream_alive->get()) {
        logging::line("audio", "0 samples with live stream — invalidating, will reopen on next recording");
        state.stream_alive->set(false);
    }

    const std::uint64_t length_ms = n * 1000 / sample_rate;
    logging::line("recording", "stop: {} samples @ {}Hz mono = {}ms", n, sample_rate, length_ms);
    if (length_ms < too_short_ms) {
        logging::line("recording", "too short (< {}ms) — skipping", too_short_ms);
        return nothing_to_paste();
    }

    std::vector<float> floats(taken.size());
    std::transform(taken.begin(), taken.end(), floats.begin(),
                   [](std::int16_t s) { return static_cast<float>(s) / 32767.0f; });
    taken = {};
    floats = audio::encode::cap_to_30s(std::move(floats));
    const double audio_secs = static_cast<double>(floats.size()) / 16000.0;
    const Loudness level = loudness(floats);
    logging::line("recording", "whisper input: {} samples at 16kHz (rms={:.5f}, peak={:.5f})", floats.size(), level.rms,
                  level.peak);
    if (level.rms < silence_threshold && level.peak < silence_threshold && length_ms >= silence_min_ms) {
        return silent_stop(app, state, length_ms);
    }

    const auto settings = current_settings(app);
    const std::string mode = settings ? settings->default_mode : std::string("general");
    const auto vocab = vocabulary::read_vocab(app);
    const std::string prompt = prompts::build_initial_prompt(mode, vocab ? vocab->terms : std::vector<std::string>{});

    // The model id is read under the same lock as the inference, so the history names the model that heard it
    // even when a load switches models meanwhile.
    struct Heard {
        std::string text;
        std::string model_id;
    };
    auto answer =
        app.runtime()
            .spawn_blocking([recogniser = state.speech_context, floats = std::move(floats), prompt, mode] {
                return recogniser->with([&](const std::optional<state::LoadedModel>& loaded) -> Result<Heard> {
                    if (!loaded || !loaded->context) {
                        return unexpected(AppError::model_not_loaded());
                    }
                    return whisper::transcribe::transcribe(loaded->context, floats, prompt, mode)
                        .map([&](std::string text) {
                            return Heard{std::move(text), loaded->model_id};
                        });
                });
            })
            .get();
    if (!answer) {
        return unexpected(AppError::message(fmt::format("transcription worker failed: {}", answer.error())));
    }
    if (!*answer) {
        return unexpected(answer->error());
    }
    const std::string model_id = std::move((*answer)->model_id);

    const std::string text = email_format::maybe_format_transcript(mode, (*answer)->text);
    logging::line("recording", "transcript: {} bytes", text.size()); // never the words themselves
    if (hallucination::is_hallucination(text)) {
        logging::line("recording", "filtered as hallucination");
        return StopRecordingResult{text, false, true};
    }
    if (hallucination::is_implausibly_long(text, audio_secs)) {
        logging::line("recording", "filtered as implausibly long ({} words for {:.1f}s audio)",
                      text_unicode::word_count(text), audio_secs);
        return StopRecordingResult{text, false, true};
    }

    logging::line("recording", "writing to clipboard + pasting");
    std::this_thread::sleep_for(paste_pause);
    auto pasted = app.runtime().spawn_blocking([&app, text] { return paste_on_main_thread(app, text); }).get();
    if (!pasted) {
        return unexpected(AppError::message(fmt::format("paste join: {}", pasted.error())));
    }
    if (!*pasted) {
        return unexpected(pasted->error());
    }

    if (auto saved = history::append_entry(app, state, TranscriptionEntry{text, state::now_ms(), model_id}); !saved) {
        logging::line("recording", "history save failed: {}", saved.error().display());
    }
    usage_stats::record_dictation(app, text, audio_secs);
    return StopRecordingResult{text, true, false};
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
