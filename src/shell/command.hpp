#pragma once
// What the shell hands the command dispatcher, and the pieces a command table is written with: each entry
// names the command, its mode and the operation with the values it takes, in the operation's order:
//
//   command("complete_onboarding", Mode::Sync, &commands::settings::complete_onboarding,
//           inject_app, arg<std::string>("useCase"), arg<std::string>("activeModel")),
//
// Injected values come from the shell, arguments from the request's JSON object by key. The first value that
// cannot be had answers the request (invalid arguments, state not managed) and the operation does not run.
//
// The shell knows no type of the core but its error: an operation returns its value, nothing, or a
// tl::expected<T, AppError> whose error the page receives as its display text.
//
// Arguments of these types are read as they are: std::string, std::uint64_t, double, and std::vector<T>
// of any readable T. Any other type T is read by a function of T's own namespace, found by argument-dependent
// lookup on the tag:
//
//   json_io::JsonResult<T> from_json(const json_io::Json& value, std::type_identity<T>);
//
// Managed state is injected by type: inject<T>(field, type_name) passes the registered T as T&, and
// inject<T>(...).part(&T::member, name) one pointer-like member of it as a reference to what it points at.

#include <concepts>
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

// Sync: on the main thread, inline. Async: on the runtime's task pool. Thread: on a thread of its own, for
// commands that block for long (a download, a model load) and must not hold a thread that a stop needs.
enum class Mode { Sync, Async, Thread };

struct Command {
    std::string_view name;
    Mode mode;
    std::vector<std::string_view> keys; // the JSON argument keys, in the order they are read
    std::function<Reply(const CommandRequest&)> run;
    // Reads every argument as `run` does, without running the operation: the first unreadable one's answer.
    std::function<tl::expected<void, std::string>(const CommandRequest&)> read_args;
};

namespace command_args {

// The shell's invalid-arguments answer: names the command, the key and the reader's complaint.
inline std::string invalid(std::string_view command, std::string_view key, std::string_view why) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

// Any type but the built-in ones below: its namespace's from_json for the tag.
template <typename T> struct Reader {
    static json_io::JsonResult<T> read(const json_io::Json& v) {
        static_assert(
            requires {
                {
                    from_json(std::declval<const json_io::Json&>(), std::type_identity<T>{})
                    } -> std::same_as<json_io::JsonResult<T>>;
            },
            "an argument type needs from_json(const json_io::Json&, std::type_identity<T>) in its namespace");
        return from_json(v, std::type_identity<T>{});
    }
};

template <> struct Reader<std::string> {
    static json_io::JsonResult<std::string> read(const json_io::Json& v) { return json_io::read_string(v); }
};
template <> struct Reader<std::uint64_t> {
    static json_io::JsonResult<std::uint64_t> read(const json_io::Json& v) { return json_io::read_u64(v); }
};
template <> struct Reader<bool> {
    static json_io::JsonResult<bool> read(const json_io::Json& v) { return json_io::read_bool(v); }
};
template <> struct Reader<double> {
    static json_io::JsonResult<double> read(const json_io::Json& v) { return json_io::read_f64(v); }
};
template <typename T> struct Reader<std::vector<T>> {
    static json_io::JsonResult<std::vector<T>> read(const json_io::Json& v) {
        if (!v.is_array()) {
            return tl::unexpected(json_io::invalid_type(v, "a sequence"));
        }
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& element : v) {
            auto value = Reader<T>::read(element);
            if (!value) {
                return tl::unexpected(value.error());
            }
            out.push_back(std::move(*value));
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

// ---- descriptors of what an operation takes, in its parameter order

struct InjectApp {};
inline constexpr InjectApp inject_app{};

template <typename T> struct Arg { std::string_view key; };
template <typename T> constexpr Arg<T> arg(std::string_view key) {
    return {key};
}

template <typename T, typename P> struct InjectPart;

// The managed T. `field` and `type_name` name it in the answer given while nothing of that type is registered.
template <typename T> struct Inject {
    std::string_view field;
    std::string_view type_name;

    // The member `member` of the managed T, a pointer-like value, passed as a reference to what it points at.
    template <typename P> constexpr InjectPart<T, P> part(P T::*member, std::string_view name) const {
        return {*this, member, name};
    }
};
template <typename T> constexpr Inject<T> inject(std::string_view field, std::string_view type_name) {
    return {field, type_name};
}

template <typename T, typename P> struct InjectPart {
    Inject<T> whole;
    P T::*member;
    std::string_view name;
};

namespace detail {

// Keeps a managed value alive for the call and passes it (or a part of it) as a reference.
template <typename U> struct ManagedRef {
    std::shared_ptr<void> owner;
    U* value;
    operator U&() const { return *value; }
};

inline std::string not_managed(const CommandRequest& r, std::string_view field, std::string_view type_name) {
    return fmt::format("state not managed for field `{}` on command `{}`: {} was never registered", field, r.command,
                       type_name);
}

inline tl::expected<std::reference_wrapper<const AppHandle>, std::string> take(const CommandRequest& r, InjectApp) {
    return std::cref(*r.app);
}
template <typename T> tl::expected<ManagedRef<T>, std::string> take(const CommandRequest& r, const Inject<T>& d) {
    std::shared_ptr<T> value = r.app->managed().try_get<T>();
    if (!value) {
        return tl::unexpected(not_managed(r, d.field, d.type_name));
    }
    T* raw = value.get();
    return ManagedRef<T>{std::move(value), raw};
}
template <typename T, typename P>
auto take(const CommandRequest& r, const InjectPart<T, P>& d)
    -> tl::expected<ManagedRef<std::remove_reference_t<decltype(*std::declval<const P&>())>>, std::string> {
    using U = std::remove_reference_t<decltype(*std::declval<const P&>())>;
    auto whole = take(r, d.whole);
    if (!whole) {
        return tl::unexpected(whole.error());
    }
    const P& part = static_cast<T&>(*whole).*d.member;
    if (!part) {
        return tl::unexpected(fmt::format("state not managed for field `{}.{}` on command `{}`: {} has no {}",
                                          d.whole.field, d.name, r.command, d.whole.type_name, d.name));
    }
    return ManagedRef<U>{std::move(whole->owner), &*part};
}
template <typename T> tl::expected<T, std::string> take(const CommandRequest& r, const Arg<T>& a) {
    return command_args::read<T>(r, a.key);
}

template <typename P> tl::expected<void, std::string> read_arg(const CommandRequest&, const P&) {
    return {};
}
template <typename T> tl::expected<void, std::string> read_arg(const CommandRequest& r, const Arg<T>& a) {
    auto value = command_args::read<T>(r, a.key);
    if (!value) {
        return tl::unexpected(std::move(value.error()));
    }
    return {};
}

template <typename P> void add_key(std::vector<std::string_view>&, const P&) {}
template <typename T> void add_key(std::vector<std::string_view>& keys, const Arg<T>& a) {
    keys.push_back(a.key);
}

template <typename T> struct IsVector : std::false_type {};
template <typename T> struct IsVector<std::vector<T>> : std::true_type {};

// A result as JSON: records through their to_json, lists element by element, plain values as they are.
template <typename T> json_io::Json json_value(const T& value) {
    if constexpr (requires {
                      { to_json(value) } -> std::convertible_to<json_io::Json>;
                  }) {
        return to_json(value);
    } else if constexpr (IsVector<T>::value) {
        json_io::Json out = json_io::Json::array();
        for (const auto& element : value) {
            out.push_back(json_value(element));
        }
        return out;
    } else {
        return json_io::Json(value);
    }
}

template <typename T> struct IsExpected : std::false_type {};
template <typename T, typename E> struct IsExpected<tl::expected<T, E>> : std::true_type {};

// Every failure of an operation leaves as plain text: an AppError as its display text.
inline std::string error_text(const AppError& error) {
    return error.display();
}

template <typename F, typename Tuple> Reply call(const F& f, Tuple&& values) {
    using R = decltype(std::apply(f, std::forward<Tuple>(values)));
    if constexpr (std::is_void_v<R>) {
        std::apply(f, std::forward<Tuple>(values));
        return json_io::Json(nullptr);
    } else if constexpr (IsExpected<R>::value) {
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
    std::vector<std::string_view> keys;
    (detail::add_key(keys, params), ...);
    return {name, mode, std::move(keys),
            [f, params...](const CommandRequest& r) { return detail::take_all(f, r, std::tuple<>(), params...); },
            [params...](const CommandRequest& r) {
                tl::expected<void, std::string> outcome;
                (void)((outcome = detail::read_arg(r, params)) && ...);
                return outcome;
            }};
}

} // namespace shell
