#pragma once
// The recogniser's fixed settings for loading and decoding. Internal to src/whisper and its tests, since it
// brings in whisper.h.

#include <string>
#include <string_view>

#include <whisper.h>

#include "dictation.hpp"

namespace whisper {

// The dictation's figures are the recogniser's: its sample rate, and the 30 s it hears at once.
static_assert(dictation::sample_rate == WHISPER_SAMPLE_RATE);
static_assert(dictation::max_length.count() == WHISPER_CHUNK_SIZE);

namespace context {
// GPU asked for (used when the library finds one), flash attention and token-level timestamps off.
whisper_context_params context_params();
} // namespace context

namespace transcribe {
// The available parallelism, at most 4; 4 when it cannot be read.
int decoding_threads();
// Greedy decoding in English at temperature 0 without fallback, blanks and non-speech tokens suppressed, no
// timestamps, one segment unless the mode is "email". An empty prompt leaves the initial prompt unset;
// otherwise the result points into `prompt`, which must outlive it.
whisper_full_params decoding_params(const std::string& prompt, std::string_view mode);
} // namespace transcribe

} // namespace whisper
