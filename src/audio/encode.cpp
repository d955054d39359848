/*
 * Bounds the length of float audio by cutting from the end, and logs only when something is cut.
 */
#include "audio/encode.hpp"

#include "dictation.hpp"
#include "log.hpp"

namespace audio::encode {

std::vector<float> cap_to_30s(std::vector<float> samples) {
    // A length of exactly max_samples is not cut.
    if (samples.size() <= dictation::max_samples) {
        return samples;
    }
    logging::line("encode", "capping audio from {} to {} samples (30s max)", samples.size(), dictation::max_samples);
    return std::vector<float>(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(dictation::max_samples));
}

} // namespace audio::encode
