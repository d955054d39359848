/*
 * Reads and writes envelopes. Parsing walks one view that shrinks from the front: the header line
 * first, then an item header and its payload in turn until nothing is left. The first unreadable
 * item fails the whole parse, named by its position counted from 1. Payloads are copied out, so
 * the result does not need the input text to stay alive.
 */
#include "crash/envelope.hpp"

#include <fmt/format.h>

namespace crash::envelope {
using json_io::Json;

namespace {

// The text up to the next line break (or the end), and the rest after it.
std::string_view take_line(std::string_view& rest) {
    // Without a line break the whole remainder is the line and the rest becomes empty, which ends
    // the loop in parse.
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

} // namespace

tl::expected<Envelope, std::string> parse(std::string_view text) {
    std::string_view rest = text;
    auto header = json_io::parse(take_line(rest), json_io::Duplicates::Allow);
    if (!header || !header->is_object()) {
        return tl::unexpected(std::string("the envelope header is not a JSON object"));
    }
    Envelope out{std::move(*header), {}};
    while (!rest.empty()) {
        const std::string_view line = take_line(rest);
        if (line.empty()) {
            continue; // a trailing line break
        }
        auto item = json_io::parse(line, json_io::Duplicates::Allow);
        auto type = item.and_then([](const Json& h) { return json_io::string_field(h, "type"); });
        if (!type) {
            return tl::unexpected(fmt::format("item {} has no readable header", out.items.size() + 1));
        }
        std::string_view payload;
        if (const Json* length = json_io::optional_field(*item, "length")) {
            auto n = json_io::read_u64(*length);
            // Checked before the cut below, since remove_prefix beyond the end of a view is
            // undefined.
            if (!n || *n > rest.size()) {
                return tl::unexpected(fmt::format("item {} is shorter than its length", out.items.size() + 1));
            }
            // A counted payload may hold line breaks: length 3 on "a\nb\n" takes "a\nb", and the
            // break after it is then skipped.
            payload = rest.substr(0, *n);
            rest.remove_prefix(*n);
            if (rest.starts_with('\n')) {
                rest.remove_prefix(1);
            }
        } else {
            payload = take_line(rest);
        }
        out.items.push_back({std::move(*type), std::string(payload)});
    }
    return out;
}

std::string write(const Json& header, const std::vector<Item>& items) {
    std::string out = json_io::dump_compact(header);
    out += '\n';
    for (const auto& item : items) {
        out += json_io::dump_compact(Json{{"type", item.type}, {"length", item.payload.size()}});
        out += '\n';
        out += item.payload;
        out += '\n';
    }
    return out;
}

} // namespace crash::envelope
