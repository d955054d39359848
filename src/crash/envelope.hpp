#pragma once
// The envelope format of the error-reporting services: a JSON header line, then items, each a JSON header line
// ({"type": ..., "length": bytes}) followed by its payload.

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "json_io.hpp"

namespace crash::envelope {

struct Item {
    std::string type;
    std::string payload; // the raw bytes
};

struct Envelope {
    json_io::Json header;
    std::vector<Item> items;
};

// Reads an envelope; the error says what does not parse.
tl::expected<Envelope, std::string> parse(std::string_view text);

// The wire form; every item carries its length.
std::string write(const json_io::Json& header, const std::vector<Item>& items);

} // namespace crash::envelope
