#pragma once
// One transcription of 16 kHz mono samples on a loaded model, with the dictation mode's initial prompt.

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "whisper/context.hpp"
#include "whisper/decoding_state.hpp"

namespace whisper::transcribe {

// Runs the recogniser on `samples` (16 kHz mono in [-1, 1], at most 30 s) in `state`, a state no other
// transcription has used. Returns the cleaned segment texts joined with one blank; no speech left gives the
// empty text. Failures are `Whisper` "full inference: ..."; no samples at all is
// "full inference: Input sample buffer was empty.". The caller holds the recogniser's lock throughout.
Result<std::string> transcribe(DecodingState& state, std::span<const float> samples, std::string_view prompt,
                               std::string_view mode);

// The same with a state made for this call and freed on its return; a state that cannot be made is
// `Whisper` "create state: ...".
Result<std::string> transcribe(const std::shared_ptr<Context>& context, std::span<const float> samples,
                               std::string_view prompt, std::string_view mode);

// The time this process has spent inside the library's inference call, summed over every transcription. The
// stop-overhead benchmark subtracts it to see what the dictation path itself costs.
std::chrono::nanoseconds inference_time_total();

// The library's raw segment texts made valid UTF-8 (U+FFFD), cleaned, the empty ones dropped, joined with one
// blank.
std::string join_segments(const std::vector<std::string>& raw_segments);

} // namespace whisper::transcribe
