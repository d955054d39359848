#pragma once
// Strict JSON reading and the exact writers of our stored files and command results.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "errors.hpp"

namespace json_io {

using Json = nlohmann::ordered_json;
template <typename T> using JsonResult = tl::expected<T, errors::JsonError>;

enum class Duplicates { Reject, Allow };

// Arrays and objects nest at most this deep. Copying and writing a value recurse once per level, so a deeper
// text from a page or a file would exhaust the stack; no real argument or stored file comes near it.
inline constexpr std::size_t max_depth = 128;

// Reads text as exactly one JSON value; only white space may surround it. Syntax faults carry their position;
// nesting deeper than max_depth is refused as soon as it is seen.
JsonResult<Json> parse(std::string_view text, Duplicates duplicates = Duplicates::Reject);

// Two-space indentation, no final line break; invalid UTF-8 in strings is replaced, never thrown on.
std::string dump_pretty(const Json& value);
std::string dump_compact(const Json& value);

// Typed access with the reader's error texts ("missing field `x`", "invalid type: ..., expected ...").
JsonResult<const Json*> require_object(const Json& value, std::string_view what);
JsonResult<const Json*> require_field(const Json& object, std::string_view key);
const Json* optional_field(const Json& object, std::string_view key); // null when absent

JsonResult<std::string> read_string(const Json& value);
JsonResult<bool> read_bool(const Json& value);
JsonResult<double> read_f64(const Json& value);
// A non-negative integer that fits in 64 bits: negatives and fractions are refused.
JsonResult<std::uint64_t> read_u64(const Json& value);
JsonResult<std::int64_t> read_i64(const Json& value);

// A required field of an object, read with the matching reader above.
JsonResult<std::string> string_field(const Json& object, std::string_view key);
JsonResult<bool> bool_field(const Json& object, std::string_view key);
JsonResult<double> f64_field(const Json& object, std::string_view key);
JsonResult<std::uint64_t> u64_field(const Json& object, std::string_view key);

// Reads the fields of one object in declaration order and keeps the first failure, so that the first missing
// or mistyped key is the one named.
class Fields {
public:
    explicit Fields(const Json& object) : object_(object) {}

    template <typename T, typename Read> Fields& required(std::string_view key, T& out, Read read) {
        if (error) {
            return *this;
        }
        auto field = require_field(object_, key);
        if (!field) {
            error = field.error();
            return *this;
        }
        return assign(**field, out, read);
    }

    // A key that may be absent; `out` then keeps its default.
    template <typename T, typename Read> Fields& optional(std::string_view key, T& out, Read read) {
        const Json* field = error ? nullptr : optional_field(object_, key);
        return field ? assign(*field, out, read) : *this;
    }

    // The record when every field read, else the first failure.
    template <typename T> JsonResult<T> finish(T record) {
        if (error) {
            return tl::unexpected(*error);
        }
        return record;
    }

    std::optional<errors::JsonError> error;

private:
    template <typename T, typename Read> Fields& assign(const Json& field, T& out, Read read) {
        auto value = read(field);
        if (value) {
            out = std::move(*value);
        } else {
            error = value.error();
        }
        return *this;
    }

    const Json& object_;
};

// A reader for an optional value: null gives none, anything else must read with `read`.
template <typename Read> auto nullable(Read read) {
    return [read](const Json& value) {
        using T = typename std::invoke_result_t<Read, const Json&>::value_type;
        if (value.is_null()) {
            return JsonResult<std::optional<T>>(std::optional<T>{});
        }
        return read(value).map([](T v) { return std::optional<T>(std::move(v)); });
    };
}

// "string \"abc\"", "integer `-1`", "floating point `1.5`", "map", "sequence", "null", "boolean `true`".
std::string describe(const Json& value);
errors::JsonError invalid_type(const Json& value, std::string_view expected);

} // namespace json_io
