/*
 * Turns one buffer of samples into text. It refuses a prompt holding a NUL and an empty buffer,
 * builds the decoding settings, runs the library on the given state, then reads the segments back
 * out of that same state, cleans them and joins them. The overload that takes a context only makes
 * a state and hands over to the one that takes a state. A failing return code and an exception
 * both come back as error values, and the time spent in the library call goes into one
 * process-wide counter.
 */
#include "whisper/transcribe.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include <fmt/format.h>
#include <sched.h>

#include "hallucination.hpp"
#include "prompts.hpp"
#include "text_unicode.hpp"
#include "text_utf8.hpp"
#include "whisper/params.hpp"

namespace whisper::transcribe {
namespace {

constexpr int max_threads = 4;

// An unlisted code keeps its number in the text, so -3 ends as "Error code: -3".
std::string full_inference_text(int code) {
    switch (code) {
    case -1:
        return "Failed to calculate the spectrogram for some reason.";
    case 7:
        return "Failed to run the encoder.";
    case 8:
        return "Failed to run the decoder.";
    default:
        return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}", code);
    }
}

AppError full_inference_error(std::string_view text) {
    return AppError::whisper(fmt::format("full inference: {}", text));
}

// Atomic, so the total can be read on one thread while another adds to it.
std::atomic<std::int64_t> inference_ns{0};

} // namespace

// The affinity mask is asked first because it counts the processors this thread may run on, which
// can be fewer than the machine has: pinned to 2 of 16 it gives 2, with all 16 allowed it gives 4.
int decoding_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
        return std::min(CPU_COUNT(&set), max_threads);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? max_threads : std::min(static_cast<int>(hardware), max_threads);
}

whisper_full_params decoding_params(const std::string& prompt, std::string_view mode) {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.strategy = WHISPER_SAMPLING_GREEDY;
    params.greedy.best_of = 1;
    params.n_threads = decoding_threads();
    params.language = "en";
    params.temperature = 0.0f;
    params.temperature_inc = 0.0f;
    params.suppress_blank = true;
    params.suppress_nst = true;
    params.no_timestamps = true;
    params.single_segment = prompts::normalize_mode(mode) != "email";
    if (!prompt.empty()) {
        params.initial_prompt = prompt.c_str();
    }
    return params;
}

std::chrono::nanoseconds inference_time_total() {
    return std::chrono::nanoseconds(inference_ns.load());
}

// Each text is made valid before it is cleaned, so the cleaner never meets malformed bytes. A
// segment for which the cleaner returns nothing adds no blank to the result either.
std::string join_segments(const std::vector<std::string>& raw_segments) {
    std::vector<std::string> kept;
    for (const std::string& raw : raw_segments) {
        if (auto cleaned = hallucination::clean_segment(text_utf8::make_valid(raw))) {
            kept.push_back(std::move(*cleaned));
        }
    }
    return text_unicode::join(kept, " ");
}

Result<std::string> transcribe(DecodingState& state, std::span<const float> samples, std::string_view prompt,
                               std::string_view mode) {
    // The library takes the prompt as a C string: a NUL would silently cut it.
    if (prompt.find('\0') != std::string_view::npos) {
        return unexpected(full_inference_error("the initial prompt holds a NUL character"));
    }
    if (samples.empty()) {
        return unexpected(full_inference_error("Input sample buffer was empty."));
    }
    // A string_view need not end in a NUL, and the settings keep a bare pointer to the prompt, so
    // this copy has to live until the library call is over.
    const std::string prompt_text(prompt);

    // Every call into the library is contained: whatever it throws becomes one of our errors.
    std::vector<std::string> segments;
    try {
        const auto params = decoding_params(prompt_text, mode);
        const auto started = std::chrono::steady_clock::now();
        const int code = whisper_full_with_state(state.context()->raw(), state.raw(), params, samples.data(),
                                                 static_cast<int>(samples.size()));
        // Added before the code is checked, so a run that fails with a code counts too, while one
        // that throws adds nothing.
        inference_ns +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
        if (code != 0) {
            return unexpected(full_inference_error(full_inference_text(code)));
        }
        const int count = whisper_full_n_segments_from_state(state.raw());
        for (int i = 0; i < count; ++i) {
            const char* text = whisper_full_get_segment_text_from_state(state.raw(), i);
            // A std::string must not be built from a null pointer, so a missing text becomes an
            // empty one.
            segments.emplace_back(text != nullptr ? text : "");
        }
    } catch (const std::exception& e) {
        return unexpected(full_inference_error(e.what()));
    } catch (...) {
        return unexpected(full_inference_error("unknown failure"));
    }
    return join_segments(segments);
}

Result<std::string> transcribe(const std::shared_ptr<Context>& context, std::span<const float> samples,
                               std::string_view prompt, std::string_view mode) {
    // An error from making the state is passed on as it is, without the "full inference: " prefix.
    auto state = DecodingState::create(context);
    if (!state) {
        return unexpected(state.error());
    }
    return transcribe(*state, samples, prompt, mode);
}

} // namespace whisper::transcribe
