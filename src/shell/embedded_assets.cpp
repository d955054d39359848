#include "shell/embedded_assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace embedded_assets {

const Asset* find(Table table, std::string_view path) {
    const auto it = std::find_if(table.begin(), table.end(), [&](const Asset& a) { return a.path == path; });
    return it == table.end() ? nullptr : &*it;
}

std::optional<std::string> decompress(const Asset& asset) {
    std::string out(asset.original_size, '\0');
    std::size_t size = out.size();
    // The original size is known, so one call decodes straight into the result. A stream that needs more room
    // than recorded fails here instead of growing.
    const auto rc = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                            reinterpret_cast<std::uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != asset.original_size) {
        return std::nullopt;
    }
    return out;
}

} // namespace embedded_assets
