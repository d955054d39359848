#pragma once
// Shaping the recogniser's float input.

#include <cstddef>
#include <vector>

namespace audio::encode {

inline constexpr std::size_t max_samples = 480'000; // 30 s at 16 kHz

// The first 30 s of `samples`; shorter input comes back unchanged.
std::vector<float> cap_to_30s(std::vector<float> samples);

} // namespace audio::encode
