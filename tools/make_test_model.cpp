// make_test_model: writes a Whisper model file with deterministic random weights for tests and benchmarks.
//
//   make_test_model [--size micro|tiny] [--seed N] [--text TEXT] [--token TOKEN]... OUTPUT
//
// --text scripts the decoder to emit TEXT (split into word tokens); --token adds one token text, where \xHH
// stands for a byte. Without either the decoder is random.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "test_model/test_model.hpp"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: make_test_model [--size micro|tiny] [--seed N] [--text TEXT] [--token TOKEN]... OUTPUT\n");
    return 2;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "\xHH" becomes that byte, so that tokens can carry bytes a command line cannot.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex_digit(text[i + 2]) >= 0 &&
            hex_digit(text[i + 3]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3]));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    test_model::Options options;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--size" && has_value) {
            const auto size = test_model::parse_size(argv[++i]);
            if (!size) {
                return usage();
            }
            options.size = *size;
        } else if (arg == "--seed" && has_value) {
            options.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--text" && has_value) {
            for (auto& piece : test_model::pieces_of(argv[++i])) {
                options.script.push_back(std::move(piece));
            }
        } else if (arg == "--token" && has_value) {
            options.script.push_back(unescape(argv[++i]));
        } else if (!arg.starts_with("--") && output.empty()) {
            output = arg;
        } else {
            return usage();
        }
    }
    if (output.empty()) {
        return usage();
    }
    if (auto written = test_model::write_model(output, options); !written) {
        std::fprintf(stderr, "make_test_model: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}
