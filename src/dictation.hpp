#pragma once
// The fixed figures of a dictation, written once: what the recogniser takes, how long a recording may run, when
// one is too short or silent to transcribe, and the pauses around the paste. src/whisper/params.hpp checks the
// first two against whisper.cpp's own constants; this header stays free of whisper.h, so that the desktop layer
// can include it.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace dictation {

// The recogniser's input: mono at 16 kHz.
inline constexpr std::uint32_t sample_rate = 16'000;

// The longest recording kept and transcribed; a longer one is cut to its first 30 s.
inline constexpr std::chrono::seconds max_length{30};
inline constexpr std::size_t max_samples = sample_rate * max_length.count(); // 480'000

// A recording shorter than this is not transcribed.
inline constexpr std::chrono::milliseconds too_short{100};

// A recording at least this long whose level and peak both stay under the threshold (samples in [-1, 1]) is
// silence: the stream has died, and nothing is transcribed.
inline constexpr std::chrono::milliseconds silence_min{500};
inline constexpr float silence_threshold = 0.0001f;

// The stop path's pause before it hands the text to the paste.
inline constexpr std::chrono::milliseconds paste_pause{100};
// Between releasing modifiers still held and pressing the paste chord.
inline constexpr std::chrono::milliseconds paste_settle_pause{40};

} // namespace dictation
