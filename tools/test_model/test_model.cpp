/*
 * Writes a complete speech model file whose weights are either random or set by hand so that the
 * decoder emits a given script. `write_model` first builds the vocabulary and the script's token
 * chain and refuses bad scripts before it touches the disk. It then streams header, mel filters,
 * tokens and tensors through one `Writer`, in that order. Random weights come from a single `Rng`,
 * so the order in which tensors are written decides their values and changing it changes the model
 * for a given seed.
 */
#include "test_model/test_model.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace test_model {
namespace {

// Fixed by the recogniser for English-only models.
constexpr std::int32_t n_vocab = 51864;
// Also the upper limit for ids of written tokens; `write_model` refuses a vocabulary that reaches
// it.
constexpr std::int32_t token_eot = 50256;
constexpr std::int32_t token_not = 50362; // "no timestamps": the last token before the first decoded one
constexpr std::int32_t n_fft_bins = 201;  // 1 + 400 / 2
constexpr std::uint32_t ggml_magic = 0x67676d6c;

// `n_state` is the width of both encoder and decoder. It has to be a multiple of `n_head`, which
// splits it evenly: 384 / 6 = 64 and 64 / 2 = 32.
struct Dims {
    std::int32_t n_audio_ctx, n_state, n_head, n_audio_layer, n_text_ctx, n_text_layer, n_mels;
};

// The sizes differ only in width, heads and layers; contexts and mel bands are the same.
Dims dims_of(Size size) {
    if (size == Size::Tiny) {
        return {1500, 384, 6, 4, 448, 4, 80};
    }
    return {1500, 64, 2, 2, 448, 2, 80};
}

// Common words, so that prompts tokenize into words rather than bytes.
constexpr std::array<std::string_view, 96> common_words{
    "the",     "a",          "an",     "and",      "or",      "but",     "to",      "of",      "in",      "on",
    "at",      "for",        "with",   "from",     "by",      "is",      "was",     "are",     "be",      "it",
    "this",    "that",       "you",    "we",       "they",    "he",      "she",     "my",      "your",    "our",
    "me",      "us",         "will",   "can",      "send",    "get",     "know",    "let",     "take",    "look",
    "back",    "good",       "thanks", "thank",    "hello",   "hi",      "hey",     "best",    "morning", "park",
    "weather", "warm",       "sunny",  "details",  "after",   "meet",    "lunch",   "letting", "walked",  "story",
    "begins",  "quiet",      "city",   "first",    "main",    "themes",  "chapter", "past",    "events",  "final",
    "section", "everything", "comes",  "together", "patient", "pain",    "revenue", "million", "margin",  "earnings",
    "share",   "invoice",    "number", "due",      "total",   "parties", "agree",   "court",   "sounds",  "bit",
    "chance",  "talk",       "soon",   "over",     "when",    "if",
};

class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    // splitmix64: the same stream on every platform.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [-bound, bound).
    float uniform(float bound) {
        // Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53 to reach
        // [0, 1).
        const double unit = static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
        return static_cast<float>((2.0 * unit - 1.0) * bound);
    }

private:
    std::uint64_t state_;
};

// Converts to IEEE half precision, rounding to nearest with ties to even. It works on the bits, so
// the result does not depend on compiler or processor support for half floats.
std::uint16_t to_half(float value) {
    std::uint32_t x = 0;
    std::memcpy(&x, &value, sizeof(x));
    const std::uint32_t sign = (x >> 16) & 0x8000u;
    // Swaps the float bias 127 for the half bias 15: 1.0 has the field 127, which becomes 15 and
    // gives 0x3c00.
    const std::int32_t exponent = static_cast<std::int32_t>((x >> 23) & 0xffu) - 127 + 15;
    std::uint32_t mantissa = x & 0x7fffffu;
    // Infinity stays infinity. A NaN loses its payload but gets a set mantissa bit, without which
    // it would turn into infinity.
    if (((x >> 23) & 0xffu) == 0xffu) {
        return static_cast<std::uint16_t>(sign | 0x7c00u | (mantissa ? 0x200u : 0u));
    }
    if (exponent >= 31) {
        return static_cast<std::uint16_t>(sign | 0x7c00u);
    }
    // Too small for a normal half. Below 2^-25, half the smallest subnormal, only the sign is
    // left.
    if (exponent <= 0) {
        if (exponent < -10) {
            return static_cast<std::uint16_t>(sign);
        }
        // Subnormals have no implied leading one, so it is made explicit before shifting. The
        // shift is 14 at exponent 0 and 24 at -10, where 2^-25 is an exact tie and rounds to the
        // even zero.
        mantissa |= 0x800000u;
        const int shift = 14 - exponent;
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1);
        const std::uint32_t middle = 1u << (shift - 1);
        // Rounding up from the largest subnormal, 0x3ff, gives 0x400, which is the correct code of
        // the smallest normal number.
        if (rest > middle || (rest == middle && (half & 1u))) {
            ++half;
        }
        return static_cast<std::uint16_t>(sign | half);
    }
    std::uint32_t half = sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1fffu;
    // A carry out of the mantissa runs into the exponent as it should: 65520 is a tie above 0x7bff
    // and becomes 0x7c00, infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) {
        ++half;
    }
    return static_cast<std::uint16_t>(half);
}

// The numbers are part of the file format: they are written in the header and before each tensor.
enum class Type : std::int32_t { F32 = 0, F16 = 1 };

// Element value from its indices (i0 fastest; a weight matrix is [output i1][input i0]).
using Values = std::function<float(std::int32_t i0, std::int32_t i1, std::int32_t i2)>;

// Collects output in memory and passes it on in large blocks. Write errors stay in the stream's
// state, so callers check `ok` after opening and `finish` at the end instead of every call.
// Numbers are written in the machine's own byte order.
class Writer {
public:
    explicit Writer(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}
    bool ok() const { return static_cast<bool>(out_); }

    void i32(std::int32_t v) { raw(&v, sizeof(v)); }
    void u32(std::uint32_t v) { raw(&v, sizeof(v)); }
    void f32(float v) { raw(&v, sizeof(v)); }
    void text(std::string_view s) { raw(s.data(), s.size()); }

    // Only the first `n_dims` sizes are written, but the loops run over all three, so unused sizes
    // must be 1; a 0 would write no data. `values` is called once per element in file order, which
    // sources with state, such as the random one, rely on.
    void tensor(const std::string& name, Type type, std::array<std::int32_t, 3> ne, int n_dims, const Values& values) {
        i32(n_dims);
        i32(static_cast<std::int32_t>(name.size()));
        i32(static_cast<std::int32_t>(type));
        for (int d = 0; d < n_dims; ++d) {
            i32(ne[static_cast<std::size_t>(d)]);
        }
        text(name);
        for (std::int32_t i2 = 0; i2 < ne[2]; ++i2) {
            for (std::int32_t i1 = 0; i1 < ne[1]; ++i1) {
                for (std::int32_t i0 = 0; i0 < ne[0]; ++i0) {
                    const float v = values(i0, i1, i2);
                    if (type == Type::F16) {
                        const std::uint16_t h = to_half(v);
                        raw(&h, sizeof(h));
                    } else {
                        f32(v);
                    }
                }
            }
        }
    }

    // Has to be called for a complete file, because destroying the writer does not flush
    // `buffer_`. The state is read after closing so that an error on the last write is seen too.
    bool finish() {
        flush();
        out_.close();
        return static_cast<bool>(out_);
    }

private:
    void raw(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const char*>(data);
        buffer_.insert(buffer_.end(), bytes, bytes + size);
        // Flushes from 1 MiB on, so a whole model never sits in memory.
        if (buffer_.size() >= (1u << 20)) {
            flush();
        }
    }
    void flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }

    std::ofstream out_;
    std::vector<char> buffer_;
};

// Triangular filters on the mel scale over 0-8 kHz, as a spectrogram front end expects.
std::vector<float> mel_filters(std::int32_t n_mels) {
    const auto to_mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    const auto to_hz = [](double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); };
    // Neighbouring filters share edges: filter m rises from edge m to m + 1 and falls to m + 2. So
    // 80 filters need 82 edges, evenly spaced in mel from 0 to 8000 Hz.
    std::vector<double> edges(static_cast<std::size_t>(n_mels) + 2);
    for (std::size_t k = 0; k < edges.size(); ++k) {
        edges[k] = to_hz(to_mel(8000.0) * static_cast<double>(k) / static_cast<double>(edges.size() - 1));
    }
    std::vector<float> filters(static_cast<std::size_t>(n_mels * n_fft_bins), 0.0f);
    for (std::int32_t m = 0; m < n_mels; ++m) {
        const double lo = edges[static_cast<std::size_t>(m)];
        const double mid = edges[static_cast<std::size_t>(m) + 1];
        const double hi = edges[static_cast<std::size_t>(m) + 2];
        for (std::int32_t bin = 0; bin < n_fft_bins; ++bin) {
            // Bins are 40 Hz apart, so bin 25 is 1000 Hz and bin 200 is 8000 Hz.
            const double hz = bin * 16000.0 / 400.0;
            double weight = 0.0;
            if (hz > lo && hz <= mid) {
                weight = (hz - lo) / (mid - lo);
            } else if (hz > mid && hz < hi) {
                weight = (hi - hz) / (hi - mid);
            }
            // Dividing by the filter's width evens out the areas, as filters get wider towards
            // high frequencies.
            filters[static_cast<std::size_t>(m) * n_fft_bins + bin] =
                static_cast<float>(weight * 2.0 / (hi - lo) * 100.0);
        }
    }
    return filters;
}

// The two members mirror each other: a token's id is its index in `tokens`. Adding only through
// `add` keeps it so.
struct Vocabulary {
    std::vector<std::string> tokens; // by id
    std::map<std::string, std::int32_t> ids;

    std::int32_t add(const std::string& token) {
        // A known text returns its existing id, so a scripted " hello" uses the base word instead
        // of a second entry.
        if (auto it = ids.find(token); it != ids.end()) {
            return it->second;
        }
        const auto id = static_cast<std::int32_t>(tokens.size());
        tokens.push_back(token);
        ids.emplace(token, id);
        return id;
    }
};

// Every single byte first, so that any text tokenizes; then words with and without a leading blank.
Vocabulary base_vocabulary() {
    Vocabulary vocab;
    // Added first, so a single byte's id equals its value. The word "a" therefore gets no new
    // entry and stays 97.
    for (int b = 0; b < 256; ++b) {
        vocab.add(std::string(1, static_cast<char>(b)));
    }
    for (std::string_view word : common_words) {
        std::string capital(word);
        capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
        for (const std::string& form : {std::string(word), capital}) {
            vocab.add(form);
            vocab.add(" " + form);
        }
    }
    return vocab;
}

// The tanh approximation of GELU, used here to work out how strongly a firing hidden unit
// responds.
float gelu(float x) {
    return 0.5f * x * (1.0f + std::tanh(0.7978845608f * (x + 0.044715f * x * x * x)));
}

// How a scripted decoder works: chain token k (the "no timestamps" token, then the script, then end-of-text) has
// a one-hot embedding on dimension k. Attention outputs are zero, so the residual stream at each step holds only
// the current token's embedding. The first layer's feed-forward block detects dimension k and writes a large
// value on dimension k + 1; the tied output embedding then scores chain token k + 1 far above every other token.
struct Script {
    std::vector<std::int32_t> chain; // token ids, chain[k] on dimension k
    std::map<std::int32_t, std::int32_t> dimension_of;
};

// `next_scale` must be the larger of the two, because the current token's own value stays in the
// residual stream and would otherwise win again.
constexpr float embed_scale = 5.0f;              // A: the one-hot embedding's value
constexpr float next_scale = 4.0f * embed_scale; // L: what the feed-forward block writes for the next token

} // namespace

std::optional<Size> parse_size(std::string_view name) {
    if (name == "micro") {
        return Size::Micro;
    }
    if (name == "tiny") {
        return Size::Tiny;
    }
    return std::nullopt;
}

// Splits into runs of word characters and runs of other characters, with one preceding blank
// joined to its run: "Hello, my friend." gives "Hello", ",", " my", " friend", ".". A single blank
// at the end is dropped. Of two blanks in a row the first becomes a piece of its own, which
// `write_model` refuses.
std::vector<std::string> pieces_of(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        const bool spaced = text[i] == ' ';
        if (spaced) {
            ++i;
        }
        if (i >= text.size()) {
            break;
        }
        // Bytes from 0x80 count as word characters, so multi-byte UTF-8 letters are not split. The
        // cast is needed because isalnum is undefined for negative values.
        const bool word =
            std::isalnum(static_cast<unsigned char>(text[i])) || static_cast<unsigned char>(text[i]) >= 0x80;
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ' &&
               (std::isalnum(static_cast<unsigned char>(text[end])) || static_cast<unsigned char>(text[end]) >= 0x80) ==
                   word) {
            ++end;
        }
        pieces.push_back((spaced ? " " : "") + std::string(text.substr(i, end - i)));
        i = end;
    }
    return pieces;
}

tl::expected<void, std::string> write_model(const std::filesystem::path& path, const Options& options) {
    const Dims d = dims_of(options.size);
    const std::int32_t n = d.n_state;
    Vocabulary vocab = base_vocabulary();

    const bool scripted = !options.script.empty();
    Script script;
    if (scripted) {
        // Every chain token needs its own dimension, and the chain adds a start and an end token
        // to the script. Micro with 64 dimensions therefore takes up to 62 tokens.
        if (static_cast<std::int32_t>(options.script.size()) + 2 > n) {
            return tl::unexpected("a script of " + std::to_string(options.script.size()) +
                                  " tokens needs a wider model");
        }
        script.chain.push_back(token_not);
        for (const std::string& piece : options.script) {
            if (piece.empty() || piece == " ") {
                return tl::unexpected(std::string("script tokens may not be empty or a lone blank"));
            }
            script.chain.push_back(vocab.add(piece));
        }
        script.chain.push_back(token_eot);
        for (std::size_t k = 0; k < script.chain.size(); ++k) {
            // A token can lead to only one successor, so a repeat cannot be scripted. The first
            // insertion cannot fail, so k is at least 1 here, and k - 1 skips the start token to
            // find the piece.
            if (!script.dimension_of.emplace(script.chain[k], static_cast<std::int32_t>(k)).second) {
                return tl::unexpected("script token repeats: " + options.script[k - 1]);
            }
        }
    }
    if (static_cast<std::int32_t>(vocab.tokens.size()) >= token_eot) {
        return tl::unexpected(std::string("vocabulary too large"));
    }

    // A bare file name has an empty parent, for which the current directory is used.
    std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path());
    Writer out(path);
    if (!out.ok()) {
        return tl::unexpected("cannot create " + path.string());
    }

    out.u32(ggml_magic);
    // The width and the head count appear twice, for the encoder and then the decoder.
    for (std::int32_t v : {n_vocab, d.n_audio_ctx, n, d.n_head, d.n_audio_layer, d.n_text_ctx, n, d.n_head,
                           d.n_text_layer, d.n_mels, static_cast<std::int32_t>(Type::F16)}) {
        out.i32(v);
    }
    out.i32(d.n_mels);
    out.i32(n_fft_bins);
    for (float f : mel_filters(d.n_mels)) {
        out.f32(f);
    }
    // Tokens above the ones written here are filled in by the loader (specials, then timestamps).
    out.i32(static_cast<std::int32_t>(vocab.tokens.size()));
    for (const std::string& token : vocab.tokens) {
        // The length comes first, so tokens may hold any byte, including NUL.
        out.u32(static_cast<std::uint32_t>(token.size()));
        out.text(token);
    }

    Rng rng(options.seed);
    // The returned functions refer to the one `rng` and have to be used while it lives. The
    // encoder is written first, so for one seed and size it is the same with or without a script.
    const auto random = [&rng](float bound) -> Values {
        return [&rng, bound](std::int32_t, std::int32_t, std::int32_t) { return rng.uniform(bound); };
    };
    const Values zeros = [](std::int32_t, std::int32_t, std::int32_t) { return 0.0f; };
    const Values ones = [](std::int32_t, std::int32_t, std::int32_t) { return 1.0f; };
    // A uniform value in ±b has variance b²/3, so this bound gives 1/inputs and keeps a sum over
    // that many inputs near unit variance. For 64 inputs it is about 0.217.
    const auto fan_in = [](std::int32_t inputs) { return std::sqrt(3.0f / static_cast<float>(inputs)); };
    const auto vector = [&](const std::string& name, std::int32_t size, const Values& values) {
        out.tensor(name, Type::F32, {size, 1, 1}, 1, values);
    };
    // Sizes go in as inputs first, matching the index order of `Values`: i0 is the input and i1
    // the output.
    const auto matrix = [&](const std::string& name, std::int32_t inputs, std::int32_t outputs, const Values& values) {
        out.tensor(name, Type::F16, {inputs, outputs, 1}, 2, values);
    };

    // Encoder: random everywhere, so that its compute cost is that of a real model.
    out.tensor("encoder.positional_embedding", Type::F32, {n, d.n_audio_ctx, 1}, 2, random(0.1f));
    out.tensor("encoder.conv1.weight", Type::F16, {3, d.n_mels, n}, 3, random(fan_in(3 * d.n_mels)));
    out.tensor("encoder.conv1.bias", Type::F32, {1, n, 1}, 2, zeros);
    out.tensor("encoder.conv2.weight", Type::F16, {3, n, n}, 3, random(fan_in(3 * n)));
    out.tensor("encoder.conv2.bias", Type::F32, {1, n, 1}, 2, zeros);
    // An attention layer ("attn" or "cross_attn") with its layer norm; `out_weights` zero mutes what it adds.
    const auto attention = [&](const std::string& prefix, const Values& out_weights) {
        vector(prefix + "_ln.weight", n, ones);
        vector(prefix + "_ln.bias", n, zeros);
        matrix(prefix + ".query.weight", n, n, random(fan_in(n)));
        vector(prefix + ".query.bias", n, zeros);
        // The key projection, unlike query and value, has no bias tensor.
        matrix(prefix + ".key.weight", n, n, random(fan_in(n)));
        matrix(prefix + ".value.weight", n, n, random(fan_in(n)));
        vector(prefix + ".value.bias", n, zeros);
        matrix(prefix + ".out.weight", n, n, out_weights);
        vector(prefix + ".out.bias", n, zeros);
    };
    const auto block = [&](const std::string& prefix, bool zero_outputs, const Values& mlp_in,
                           const Values& mlp_in_bias, const Values& mlp_out) {
        // With zero output weights the attention still runs but adds nothing to the residual
        // stream.
        const Values out_weights = zero_outputs ? zeros : random(fan_in(n));
        vector(prefix + ".mlp_ln.weight", n, ones);
        vector(prefix + ".mlp_ln.bias", n, zeros);
        matrix(prefix + ".mlp.0.weight", n, 4 * n, mlp_in);
        vector(prefix + ".mlp.0.bias", 4 * n, mlp_in_bias);
        matrix(prefix + ".mlp.2.weight", 4 * n, n, mlp_out);
        vector(prefix + ".mlp.2.bias", n, zeros);
        attention(prefix + ".attn", out_weights);
    };
    for (std::int32_t layer = 0; layer < d.n_audio_layer; ++layer) {
        block("encoder.blocks." + std::to_string(layer), false, random(fan_in(n)), zeros, random(fan_in(4 * n)));
    }
    vector("encoder.ln_post.weight", n, ones);
    vector("encoder.ln_post.bias", n, zeros);

    // Decoder.
    const float hidden_bias = -std::sqrt(static_cast<float>(n - 1)) / 2.0f; // half of what a one-hot input gives
    // Layer norm turns a one-hot vector of width n into a peak of sqrt(n - 1). For n = 64 that is
    // 7.94; the bias -3.97 leaves 3.97, so `written` is about 20 / 3.97 = 5.04 and the product is
    // `next_scale`. Units of other tokens end near -4.1, where GELU is almost zero.
    const float written = next_scale / gelu(-hidden_bias);
    const auto chain_size = static_cast<std::int32_t>(script.chain.size());
    // Positions would mix into the one-hot input and disturb the detection, so a scripted decoder
    // has none.
    out.tensor("decoder.positional_embedding", Type::F32, {n, d.n_text_ctx, 1}, 2, scripted ? zeros : random(0.1f));
    matrix("decoder.token_embedding.weight", n, n_vocab,
           scripted ? Values([&](std::int32_t dim, std::int32_t token, std::int32_t) {
               // Tokens outside the chain get an all-zero row and, as the output embedding is the
               // same matrix, score 0.
               const auto it = script.dimension_of.find(token);
               return it != script.dimension_of.end() && it->second == dim ? embed_scale : 0.0f;
           })
                    : random(0.5f));
    vector("decoder.ln.weight", n, ones);
    vector("decoder.ln.bias", n, zeros);
    for (std::int32_t layer = 0; layer < d.n_text_layer; ++layer) {
        const std::string prefix = "decoder.blocks." + std::to_string(layer);
        if (!scripted) {
            block(prefix, false, random(fan_in(n)), zeros, random(fan_in(4 * n)));
        } else if (layer == 0) {
            // Hidden unit k fires on chain token k and writes onto the dimension of chain token k + 1.
            block(
                prefix, true,
                [&](std::int32_t dim, std::int32_t unit, std::int32_t) {
                    // The last chain token, end-of-text, has no successor and so no hidden unit.
                    // Unused units have zero weights and bias and output GELU(0) = 0.
                    return unit < chain_size - 1 && dim == unit ? 1.0f : 0.0f;
                },
                [&](std::int32_t unit, std::int32_t, std::int32_t) {
                    return unit < chain_size - 1 ? hidden_bias : 0.0f;
                },
                [&](std::int32_t unit, std::int32_t dim, std::int32_t) {
                    return unit < chain_size - 1 && dim == unit + 1 ? written : 0.0f;
                });
        } else {
            // Later layers must pass the first layer's result on unchanged, hence zero output
            // weights; their random input weights have no effect on it.
            block(prefix, true, random(fan_in(n)), zeros, zeros);
        }
        // Muted for a script, so the decoded text does not depend on the audio.
        attention(prefix + ".cross_attn", scripted ? zeros : random(fan_in(n)));
    }

    // The single point where a failed write since opening, for instance on a full disk, is
    // reported.
    if (!out.finish()) {
        return tl::unexpected("cannot write " + path.string());
    }
    return {};
}

} // namespace test_model
