#pragma once
// What the shell hands the command dispatcher, and the pieces a command table is written with: each entry
// names the command, its mode and the operation with the values it takes, in the operation's order:
//
//   command("complete_onboarding", Mode::Sync, &commands::settings::complete_onboarding,
//           inject_app, arg<std::string>("useCase"), arg<std::string>("activeModel")),
//
// Injected values come from the shell, arguments from the request's JSON object by key. The first argument
// that is missing or of the wrong type answers the invalid-arguments error and the operation does not run.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "app_handle.hpp"
#include "errors.hpp"
#include "json_io.hpp"
#include "settings.hpp"
#include "state.hpp"

namespace shell {

// A command's answer: its JSON result, or the error text the page receives unchanged.
using Reply = tl::expected<json_io::Json, std::string>;
// Answers the calling page; called exactly once, from any thread.
using Responder = std::function<void(Reply)>;

struct CommandRequest {
    std::string command;
    json_io::Json args;             // the argument object, camelCase keys
    const AppHandle* app = nullptr; // lives as long as the process
    Responder respond;
};

enum class Mode { Sync, Async };

struct Command {
    std::string_view name;
    Mode mode;
    std::function<Reply(const CommandRequest&)> run;
};

namespace command_args {

// The shell's invalid-arguments answer: names the command, the key and the reader's complaint.
inline std::string invalid(std::string_view command, std::string_view key, std::string_view why) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

template <typename T> struct Reader;

template <> struct Reader<std::string> {
    static json_io::JsonResult<std::string> read(const json_io::Json& v) { return json_io::read_string(v); }
};
template <> struct Reader<std::uint64_t> {
    static json_io::JsonResult<std::uint64_t> read(const json_io::Json& v) { return json_io::read_u64(v); }
};
template <> struct Reader<double> {
    static json_io::JsonResult<double> read(const json_io::Json& v) { return json_io::read_f64(v); }
};
template <> struct Reader<AppSettings> {
    static json_io::JsonResult<AppSettings> read(const json_io::Json& v) { return settings::from_json(v); }
};
template <> struct Reader<std::vector<std::string>> {
    static json_io::JsonResult<std::vector<std::string>> read(const json_io::Json& v) {
        if (!v.is_array()) {
            return tl::unexpected(json_io::invalid_type(v, "a sequence"));
        }
        std::vector<std::string> out;
        for (const auto& element : v) {
            auto text = json_io::read_string(element);
            if (!text) {
                return tl::unexpected(text.error());
            }
            out.push_back(std::move(*text));
        }
        return out;
    }
};

// Reads the argument `key` of the request as a T.
template <typename T> tl::expected<T, std::string> read(const CommandRequest& request, std::string_view key) {
    if (!request.args.is_object()) {
        return tl::unexpected(invalid(request.command, key, json_io::invalid_type(request.args, "a map").text()));
    }
    const json_io::Json* value = json_io::optional_field(request.args, key);
    if (!value) {
        return tl::unexpected(invalid(request.command, key, fmt::format("missing required key `{}`", key)));
    }
    return Reader<T>::read(*value).map_error(
        [&](const errors::JsonError& e) { return invalid(request.command, key, e.text()); });
}

} // namespace command_args

// Descriptors of what an operation takes, in its parameter order.
struct InjectApp {};
struct InjectState {};
inline constexpr InjectApp inject_app{};
inline constexpr InjectState inject_state{};
template <typename T> struct Arg { std::string_view key; };
template <typename T> Arg<T> arg(std::string_view key) {
    return {key};
}

namespace detail {

// Keeps the managed state alive for the call and passes it as AppState&.
struct StateRef {
    std::shared_ptr<AppState> state;
    operator AppState&() const { return *state; }
};

inline tl::expected<std::reference_wrapper<const AppHandle>, std::string> take(const CommandRequest& r, InjectApp) {
    return std::cref(*r.app);
}
inline tl::expected<StateRef, std::string> take(const CommandRequest& r, InjectState) {
    auto state = r.app->managed().try_get<AppState>();
    if (!state) {
        return tl::unexpected(fmt::format(
            "state not managed for field `state` on command `{}`: AppState was never registered", r.command));
    }
    return StateRef{std::move(state)};
}
template <typename T> tl::expected<T, std::string> take(const CommandRequest& r, Arg<T> a) {
    return command_args::read<T>(r, a.key);
}

template <typename T> struct is_vector : std::false_type {};
template <typename T> struct is_vector<std::vector<T>> : std::true_type {};

// A result as JSON: records through their to_json, lists element by element, plain values as they are.
template <typename T> json_io::Json json_value(const T& value) {
    if constexpr (requires {
                      { to_json(value) } -> std::convertible_to<json_io::Json>;
                  }) {
        return to_json(value);
    } else if constexpr (is_vector<T>::value) {
        json_io::Json out = json_io::Json::array();
        for (const auto& element : value) {
            out.push_back(json_value(element));
        }
        return out;
    } else {
        return json_io::Json(value);
    }
}

template <typename T> struct is_expected : std::false_type {};
template <typename T, typename E> struct is_expected<tl::expected<T, E>> : std::true_type {};

// Every failure of an operation leaves as plain text: an AppError as its display text.
inline std::string error_text(const AppError& error) {
    return error.display();
}

template <typename F, typename Tuple> Reply call(const F& f, Tuple&& values) {
    using R = decltype(std::apply(f, std::forward<Tuple>(values)));
    if constexpr (std::is_void_v<R>) {
        std::apply(f, std::forward<Tuple>(values));
        return json_io::Json(nullptr);
    } else if constexpr (is_expected<R>::value) {
        static_assert(std::is_same_v<typename R::error_type, AppError>, "an operation fails with an AppError");
        auto result = std::apply(f, std::forward<Tuple>(values));
        if (!result) {
            return tl::unexpected(error_text(result.error()));
        }
        if constexpr (std::is_void_v<typename R::value_type>) {
            return json_io::Json(nullptr);
        } else {
            return json_value(*result);
        }
    } else {
        return json_value(std::apply(f, std::forward<Tuple>(values)));
    }
}

// Takes the values one after the other; the first that fails answers the request.
template <typename F, typename Tuple> Reply take_all(const F& f, const CommandRequest&, Tuple&& done) {
    return call(f, std::forward<Tuple>(done));
}
template <typename F, typename Tuple, typename P, typename... Rest>
Reply take_all(const F& f, const CommandRequest& r, Tuple&& done, const P& param, const Rest&... rest) {
    auto value = take(r, param);
    if (!value) {
        return tl::unexpected(value.error());
    }
    return take_all(f, r, std::tuple_cat(std::forward<Tuple>(done), std::make_tuple(std::move(*value))), rest...);
}

} // namespace detail

template <typename F, typename... Params> Command command(std::string_view name, Mode mode, F f, Params... params) {
    return {name, mode,
            [f, params...](const CommandRequest& r) { return detail::take_all(f, r, std::tuple<>(), params...); }};
}

} // namespace shell
