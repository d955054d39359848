#include "crash/scrub.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include "owned.hpp"

namespace crash::scrub {
using json_io::Json;

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Letters, digits and every byte of a multi-byte UTF-8 character continue a word.
bool word_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
}

bool path_byte(char c) {
    return word_byte(c) || c == '.' || c == '-';
}

// Replaces every occurrence of `needle` in `text` that `fits` accepts; `fold` ignores ASCII letter case.
template <typename Fits>
std::string replace_all(std::string text, std::string_view needle, std::string_view by, bool fold, Fits fits) {
    if (needle.empty() || needle.size() > text.size()) {
        return text;
    }
    std::string out;
    std::size_t i = 0;
    while (i + needle.size() <= text.size()) {
        const bool same = std::equal(needle.begin(), needle.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                                     [fold](char a, char b) { return fold ? lower(a) == lower(b) : a == b; });
        if (same && fits(text, i, needle.size())) {
            out += by;
            i += needle.size();
        } else {
            out += text[i++];
        }
    }
    out.append(text, i, std::string::npos);
    return out;
}

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Whether the match of `n` bytes at `at` ends a path component.
bool ends_component(const std::string& s, std::size_t at, std::size_t n) {
    return at + n == s.size() || !path_byte(s[at + n]);
}

// A path as it is written, as a JSON text held in a text escapes it, and as a URL encodes it (the hex digits
// in either letter case).
struct Spelling {
    std::string text;
    std::string_view slash;
    bool fold;
};

std::array<Spelling, 3> spellings(std::string_view path) {
    std::string escaped;
    std::string encoded;
    for (const char c : path) {
        escaped += c == '/' ? std::string_view("\\/") : std::string_view(&c, 1);
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && (word_byte(c) || c == '-' || c == '.' || c == '~')) {
            encoded += c;
        } else {
            encoded += fmt::format("%{:02X}", u);
        }
    }
    return {Spelling{std::string(path), "/", false}, Spelling{std::move(escaped), "\\/", false},
            Spelling{std::move(encoded), "%2F", true}};
}

// What a report can hold: every record that leaves the machine, with every field it may carry, in the order it is
// written. A field not listed here is dropped, whatever its record; every text that is kept has the user's texts
// cut out of it. A field's shape is "" (its value, every text in it redacted), the name of a record of this list,
// a record written out in place, or [shape]: a list of such, its {"values": [...]} wrapper kept where the wire
// format has one.
constexpr std::string_view report_contents = R"({
    "event": {"event_id": "", "timestamp": "", "platform": "", "level": "", "logger": "", "release": "",
              "environment": "", "message": "", "logentry": {"message": "", "formatted": ""},
              "exception": ["exception"], "threads": ["thread"], "breadcrumbs": ["breadcrumb"],
              "contexts": {"os": "context", "device": "context", "browser": "context", "runtime": "context"},
              "tags": {"thread": "", "command": ""}, "sdk": {"name": "", "version": ""},
              "debug_meta": {"images": ["image"]}},
    "exception": {"type": "", "value": "", "module": "", "thread_id": "",
                  "mechanism": {"type": "", "handled": "", "synthetic": "", "meta": ""}, "stacktrace": "stacktrace"},
    "thread": {"id": "", "name": "", "crashed": "", "current": "", "stacktrace": "stacktrace"},
    "stacktrace": {"frames": [{"filename": "", "abs_path": "", "function": "", "module": "", "package": "",
                               "lineno": "", "colno": "", "in_app": "", "instruction_addr": "", "image_addr": "",
                               "symbol_addr": ""}]},
    "context": {"type": "", "name": "", "version": "", "kernel_version": "", "arch": "", "family": ""},
    "image": {"type": "", "code_file": "", "debug_id": "", "code_id": "", "image_addr": "", "image_size": ""},
    "breadcrumb": {"timestamp": "", "type": "", "category": "", "level": "", "message": ""},
    "session": {"sid": "", "init": "", "started": "", "timestamp": "", "status": "", "errors": "", "duration": "",
                "seq": "", "attrs": {"release": "", "environment": ""}}
})";

const Json& contents() {
    static const Json parsed = json_io::parse(report_contents).value();
    return parsed;
}

// Every string inside `value`, redacted; numbers, booleans and the structure as they are.
Json redacted(const Json& value, const Private& p) {
    if (value.is_string()) {
        return redact(value.get_ref<const std::string&>(), p);
    }
    if (value.is_array() || value.is_object()) {
        Json out = value;
        for (auto& element : out) {
            element = redacted(element, p);
        }
        return out;
    }
    return value;
}

// `value` rebuilt as `shape` of the list above allows.
Json kept(const Json& value, const Json& shape, const Private& p) {
    if (shape.is_string()) {
        const auto& name = shape.get_ref<const std::string&>();
        return name.empty() ? redacted(value, p) : kept(value, contents().at(name), p);
    }
    if (shape.is_array()) {
        const Json* values = value.is_object() ? json_io::optional_field(value, "values") : &value;
        Json out = Json::array();
        if (values && values->is_array()) {
            for (const auto& element : *values) {
                out.push_back(kept(element, shape.front(), p));
            }
        }
        return value.is_object() ? Json{{"values", std::move(out)}} : out;
    }
    Json out = Json::object();
    if (!value.is_object()) {
        return out;
    }
    for (const auto& [key, field] : shape.items()) {
        if (const Json* present = json_io::optional_field(value, key)) {
            // A record with nothing left in it is left out with its key.
            if (Json k = kept(*present, field, p); !k.is_null() && !(k.is_object() && k.empty())) {
                out[key] = std::move(k);
            }
        }
    }
    return out;
}

bool name_byte(char c) {
    return word_byte(c) || c == '-';
}

// The element path of a click or key breadcrumb ("div.list > button.remove[aria-label=\"Remove <word>\"]") with
// its tags, class names and roles alone: ids and every other attribute may hold the user's words.
std::string element_path(std::string_view path) {
    std::string out;
    std::size_t i = 0;
    while (i < path.size()) {
        const char c = path[i];
        if (c == '[') {
            const auto end = path.find("\"]", i);
            const std::string_view attribute = path.substr(i, end == std::string_view::npos ? end : end + 2 - i);
            const std::string_view role = R"([role=")";
            if (end != std::string_view::npos && attribute.starts_with(role) && attribute.size() > role.size() + 2 &&
                std::all_of(attribute.begin() + role.size(), attribute.end() - 2, name_byte)) {
                out += attribute;
            }
            i += attribute.size();
        } else if (c == '#') {
            for (++i; i < path.size() && name_byte(path[i]); ++i) {
            }
        } else {
            if (name_byte(c) || c == '.' || c == ' ' || c == '>') {
                out += c;
            }
            ++i;
        }
    }
    return out;
}

// A click or key breadcrumb ("ui.click", "ui.input") with its element path reduced as above; cut before the
// user's texts are, so that a "[redacted]" is not taken for an attribute.
Json with_element_path(Json crumb) {
    if (!crumb.is_object()) {
        return crumb;
    }
    const Json* category = json_io::optional_field(crumb, "category");
    const Json* message = json_io::optional_field(crumb, "message");
    if (category && category->is_string() && category->get_ref<const std::string&>().starts_with("ui.") && message &&
        message->is_string()) {
        crumb["message"] = element_path(message->get_ref<const std::string&>());
    }
    return crumb;
}

} // namespace

Private user_paths() {
    std::vector<std::string> named;
    if (const char* home = std::getenv("HOME"); home && *home) {
        named.emplace_back(home);
    }
    Private p;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        if (found->pw_dir) {
            named.emplace_back(found->pw_dir);
        }
        p.login = found->pw_name ? found->pw_name : "";
    }
    const auto add = [&p](std::string path) {
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        if (path.size() > 1 && path.front() == '/' &&
            std::find(p.homes.begin(), p.homes.end(), path) == p.homes.end()) {
            p.homes.push_back(std::move(path));
        }
    };
    for (const auto& path : named) {
        add(path);
        if (const Owned<char, std::free> real(::realpath(path.c_str(), nullptr)); real) {
            add(real.get());
        }
    }
    return p;
}

std::string redact(std::string_view text, const Private& p) {
    std::string out(text);
    // The home directory as a whole path component: "/home/ann/x" but not "/home/anna". Longest first, so that
    // a canonical path that holds another form goes as a whole.
    std::vector<std::string> homes = p.homes;
    std::sort(homes.begin(), homes.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& home : homes) {
        if (home.size() < 2) {
            continue; // "/" holds every path: the root's home says nothing of anyone
        }
        for (const auto& [spelled, slash, fold] : spellings(home)) {
            out = replace_all(std::move(out), spelled, "~", fold, ends_component);
        }
    }
    // The login name as a whole component of any other path: "/srv/ann/x", "/tmp/ann".
    if (!p.login.empty() && p.login.find('/') == std::string::npos) {
        for (const auto& [spelled, slash, fold] : spellings("/" + p.login)) {
            out = replace_all(std::move(out), spelled, std::string(slash) + "[user]", fold, ends_component);
        }
    }
    std::vector<std::string_view> texts;
    const auto add = [&texts](const std::vector<std::string>& more) {
        for (const auto& t : more) {
            if (const auto t2 = trimmed(t); !t2.empty()) {
                texts.push_back(t2);
            }
        }
    };
    add(p.texts);
    for (const auto& shared : p.shared_texts) {
        if (shared) {
            add(*shared);
        }
    }
    // Longest first, so that a transcript holding a dictionary word goes as a whole.
    std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& t : texts) {
        out = replace_all(std::move(out), t, "[redacted]", true,
                          [&t](const std::string& s, std::size_t at, std::size_t n) {
                              const bool starts = at == 0 || !word_byte(s[at - 1]) || !word_byte(t.front());
                              const bool ends = at + n == s.size() || !word_byte(s[at + n]) || !word_byte(t.back());
                              return starts && ends;
                          });
    }
    return out;
}

Json event(const Json& event, const Private& p) {
    const Json* crumbs = json_io::optional_field(event, "breadcrumbs");
    if (!crumbs) {
        return kept(event, contents().at("event"), p);
    }
    Json copy = event;
    Json& list = copy["breadcrumbs"];
    for (auto& crumb : list.is_object() && list.contains("values") ? list["values"] : list) {
        crumb = with_element_path(std::move(crumb));
    }
    return kept(copy, contents().at("event"), p);
}

Json breadcrumb(const Json& crumb, const Private& p) {
    return kept(with_element_path(crumb), contents().at("breadcrumb"), p);
}

Json session(const Json& session, const Private& p) {
    return kept(session, contents().at("session"), p);
}

} // namespace crash::scrub
