#pragma once
// Generated Whisper models for the tests: written into the test's own directory, never committed.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_model/test_model.hpp"

namespace generated_models {

// A micro model whose decoder emits `text` (split into word tokens) whatever the audio.
inline void write_scripted(const std::filesystem::path& path, const std::string& text) {
    auto written = test_model::write_model(path, {test_model::Size::Micro, test_model::pieces_of(text), 1});
    ASSERT_TRUE(written) << written.error();
}

inline void write_tokens(const std::filesystem::path& path, const std::vector<std::string>& tokens) {
    auto written = test_model::write_model(path, {test_model::Size::Micro, tokens, 1});
    ASSERT_TRUE(written) << written.error();
}

// One second of 16 kHz audio: silence, or deterministic noise.
inline std::vector<float> one_second(bool noise) {
    std::vector<float> samples(16'000, 0.0f);
    if (noise) {
        std::uint32_t x = 12345;
        for (float& s : samples) {
            x = x * 1664525u + 1013904223u;
            s = static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f;
        }
    }
    return samples;
}

} // namespace generated_models
