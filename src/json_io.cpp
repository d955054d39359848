/*
 * Turns JSON text into a Json tree and reads typed values out of it, handing refusals back as
 * errors::JsonError values. parse drives nlohmann's SAX reader, and StrictBuilder assembles its
 * events into the tree, refusing repeated keys and deep nesting while the text is still being
 * read. The typed readers check a value's type before taking it, and the field helpers chain a
 * lookup with a reader, so an absent key and a mistyped one give different messages. Syntax errors
 * carry a line and column; the other errors have none.
 */
#include "json_io.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>

namespace json_io {
namespace {

// Builds an ordered_json like nlohmann's own DOM parser, but can refuse a key given twice in one object.
class StrictBuilder {
public:
    // The names nlohmann's SAX interface asks for.
    using number_integer_t = Json::number_integer_t;   // NOLINT(readability-identifier-naming)
    using number_unsigned_t = Json::number_unsigned_t; // NOLINT(readability-identifier-naming)
    using number_float_t = Json::number_float_t;       // NOLINT(readability-identifier-naming)
    using string_t = Json::string_t;                   // NOLINT(readability-identifier-naming)
    using binary_t = Json::binary_t;                   // NOLINT(readability-identifier-naming)

    explicit StrictBuilder(Duplicates duplicates) : duplicates_(duplicates) {}

    // The returned bool tells nlohmann whether to go on. A scalar never stops the parse, because
    // put fails only for a container.
    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) {
        if (!put(Json::object())) {
            return false;
        }
        // Each open object has its own key set, pushed once put has accepted the object. Arrays
        // push none, so end_array must leave keys_ alone.
        keys_.emplace_back();
        return true;
    }
    bool start_array(std::size_t) { return put(Json::array()); }
    bool key(string_t& k) {
        // insert copies k, so it has to run before the move below. With Allow the sets stay empty
        // and a later value overwrites the earlier one: {"a":1,"a":2} gives a = 2.
        if (duplicates_ == Duplicates::Reject && !keys_.back().insert(k).second) {
            semantic_error = fmt::format("duplicate field `{}`", k);
            return false;
        }
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() {
        keys_.pop_back();
        stack_.pop_back();
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        error_position = position;
        std::string what = ex.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error ..." -> the description.
        if (auto colon = what.find(": "); colon != std::string::npos) {
            // Cutting at the first ": " keeps any later colons of the description; a message
            // without one is kept whole.
            what = what.substr(colon + 2);
        }
        syntax_error = what;
        return false;
    }

    Json root;
    // Set when the builder itself refuses. nlohmann then stops without calling parse_error, so
    // syntax_error stays empty and parse can tell the two cases apart.
    std::string semantic_error;
    std::string syntax_error;
    std::size_t error_position = 0;

private:
    bool put(Json value) {
        const bool is_container = value.is_object() || value.is_array();
        Json* placed = nullptr;
        if (stack_.empty()) {
            root = std::move(value);
            placed = &root;
        } else if (stack_.back()->is_array()) {
            stack_.back()->push_back(std::move(value));
            placed = &stack_.back()->back();
        } else {
            // The key is used up here, before the keys of a nested object can overwrite
            // pending_key_.
            placed = &(*stack_.back())[pending_key_];
            *placed = std::move(value);
        }
        if (is_container) {
            // The stack holds the containers already open: the 128th finds 127 and is accepted,
            // the 129th finds 128 and is refused.
            if (stack_.size() == max_depth) {
                semantic_error = fmt::format("nested deeper than {} levels", max_depth);
                return false;
            }
            // The pointer stays valid while it is on the stack: new values go only into the
            // innermost container, so the parent's storage cannot move until this one is closed.
            stack_.push_back(placed);
        }
        return true;
    }

    Duplicates duplicates_;
    std::vector<Json*> stack_;
    std::vector<std::set<std::string>> keys_;
    std::string pending_key_;
};

errors::JsonError positioned(std::string message, std::string_view text, std::size_t byte_position) {
    // nlohmann counts the offending character as read; report the 1-based line and column of that character.
    std::size_t line = 1;
    std::size_t column = 0;
    const std::size_t end = std::min(byte_position, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            // Zero, because the next character read raises it to 1.
            column = 0;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // UTF-8 continuation bytes (10xxxxxx) are skipped, so a multi-byte character counts as
            // one column.
            ++column;
        }
    }
    return errors::JsonError{std::move(message), line, column};
}

} // namespace

JsonResult<Json> parse(std::string_view text, Duplicates duplicates) {
    StrictBuilder builder(duplicates);
    // The true refuses anything but white space after the value; the false makes comments a syntax
    // error.
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
    if (ok) {
        return std::move(builder.root);
    }
    if (!builder.semantic_error.empty()) {
        return tl::unexpected(errors::JsonError{builder.semantic_error, std::nullopt, std::nullopt});
    }
    return tl::unexpected(positioned(builder.syntax_error, text, builder.error_position));
}

std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string describe(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::string:
        return fmt::format("string {:?}", value.get_ref<const std::string&>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    // Kept apart from the signed case so that values above INT64_MAX print correctly.
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::object:
        return "map";
    case Json::value_t::array:
        return "sequence";
    default:
        return "value";
    }
}

errors::JsonError invalid_type(const Json& value, std::string_view expected) {
    return errors::JsonError{fmt::format("invalid type: {}, expected {}", describe(value), expected), std::nullopt,
                             std::nullopt};
}

// The pointer refers to the caller's value, which must outlive it.
JsonResult<const Json*> require_object(const Json& value, std::string_view what) {
    if (!value.is_object()) {
        return tl::unexpected(invalid_type(value, what));
    }
    return &value;
}

JsonResult<const Json*> require_field(const Json& object, std::string_view key) {
    // A key holding null counts as present; the typed reader then refuses it as an invalid type.
    if (const Json* field = optional_field(object, key)) {
        return field;
    }
    return tl::unexpected(errors::JsonError{fmt::format("missing field `{}`", key), std::nullopt, std::nullopt});
}

const Json* optional_field(const Json& object, std::string_view key) {
    // find returns end() for a value that is not an object, so that also reads as absent.
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

JsonResult<std::string> read_string(const Json& value) {
    if (!value.is_string()) {
        return tl::unexpected(invalid_type(value, "a string"));
    }
    return value.get<std::string>();
}

JsonResult<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) {
        return tl::unexpected(invalid_type(value, "a boolean"));
    }
    return value.get<bool>();
}

JsonResult<double> read_f64(const Json& value) {
    // Integers pass too: 3 reads as 3.0, and beyond 2^53 the conversion may round.
    if (!value.is_number()) {
        return tl::unexpected(invalid_type(value, "f64"));
    }
    return value.get<double>();
}

JsonResult<std::uint64_t> read_u64(const Json& value) {
    // The parser stores integers without a minus sign as unsigned, so -1 falls to the next branch
    // as an invalid value, while 1.5 ends as an invalid type.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer()) {
        return tl::unexpected(
            errors::JsonError{fmt::format("invalid value: integer `{}`, expected u64", value.get<std::int64_t>()),
                              std::nullopt, std::nullopt});
    }
    return tl::unexpected(invalid_type(value, "u64"));
}

JsonResult<std::int64_t> read_i64(const Json& value) {
    // is_number_integer is also true for unsigned values, which need the range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        // 9223372036854775807 still fits; one more is refused instead of wrapping to a negative
        // number.
        if (v <= static_cast<std::uint64_t>(INT64_MAX)) {
            return static_cast<std::int64_t>(v);
        }
        return tl::unexpected(
            errors::JsonError{fmt::format("invalid value: integer `{}`, expected i64", v), std::nullopt, std::nullopt});
    }
    return tl::unexpected(invalid_type(value, "i64"));
}

JsonResult<std::string> string_field(const Json& object, std::string_view key) {
    // and_then skips the reader when the lookup failed, so the missing-field error passes through
    // unchanged.
    return require_field(object, key).and_then([](const Json* v) { return read_string(*v); });
}

JsonResult<bool> bool_field(const Json& object, std::string_view key) {
    return require_field(object, key).and_then([](const Json* v) { return read_bool(*v); });
}

JsonResult<double> f64_field(const Json& object, std::string_view key) {
    return require_field(object, key).and_then([](const Json* v) { return read_f64(*v); });
}

JsonResult<std::uint64_t> u64_field(const Json& object, std::string_view key) {
    return require_field(object, key).and_then([](const Json* v) { return read_u64(*v); });
}

} // namespace json_io
