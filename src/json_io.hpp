#pragma once
// Strict JSON reading and the exact writers of our stored files and command results.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "errors.hpp"

namespace json_io {

using Json = nlohmann::ordered_json;
template <typename T> using JsonResult = tl::expected<T, errors::JsonError>;

enum class Duplicates { Reject, Allow };

// Reads text as exactly one JSON value; only white space may surround it. Syntax faults carry their position.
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

// "string \"abc\"", "integer `-1`", "floating point `1.5`", "map", "sequence", "null", "boolean `true`".
std::string describe(const Json& value);
errors::JsonError invalid_type(const Json& value, std::string_view expected);

} // namespace json_io
