#pragma once
// Shaping the recogniser's float input.

#include <vector>

namespace audio::encode {

// The first 30 s of `samples`; shorter input comes back unchanged.
std::vector<float> cap_to_30s(std::vector<float> samples);

} // namespace audio::encode
