#pragma once
// Writes Whisper model files in the legacy ggml format that whisper.cpp loads, with deterministic pseudo-random
// weights, for tests and benchmarks. Nothing here is a trained model.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace test_model {

enum class Size {
    Micro, // 64-wide, a few MB: loads and transcribes in a fraction of a second
    Tiny,  // the dimensions of tiny.en (384 wide, 6 heads, 4 + 4 layers, 80 mels, f16)
};

struct Options {
    Size size = Size::Micro;
    // Empty: a random decoder. Otherwise the decoder is arranged so that greedy decoding without timestamps
    // emits these token texts in order and then end-of-text, whatever the audio; the encoder stays random so
    // that its cost is real. The texts must be distinct, and each must not begin with a blank alone.
    std::vector<std::string> script;
    std::uint64_t seed = 1;
};

tl::expected<void, std::string> write_model(const std::filesystem::path& path, const Options& options);

// Splits text into token texts the way the recogniser's tokenizer splits words: " Hello", ",", " world", ".".
std::vector<std::string> pieces_of(std::string_view text);

std::optional<Size> parse_size(std::string_view name);

} // namespace test_model
