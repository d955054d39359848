#include "crash/scrub.hpp"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include <pwd.h>
#include <unistd.h>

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

std::string trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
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

// The listed keys of `object` that are present, each passed through `keep`.
template <typename Keep> Json pick(const Json& object, std::initializer_list<std::string_view> keys, Keep keep) {
    Json out = Json::object();
    if (!object.is_object()) {
        return out;
    }
    for (std::string_view key : keys) {
        if (const Json* value = json_io::optional_field(object, key)) {
            Json kept = keep(key, *value);
            if (!kept.is_null()) {
                out[std::string(key)] = std::move(kept);
            }
        }
    }
    return out;
}

Json pick(const Json& object, std::initializer_list<std::string_view> keys, const Private& p) {
    return pick(object, keys, [&](std::string_view, const Json& v) { return redacted(v, p); });
}

// A list of records, each rebuilt by `one`; a {"values": [...]} wrapper is kept as the wire format has it.
template <typename One> Json each(const Json& list, One one) {
    const Json* values = list.is_object() ? json_io::optional_field(list, "values") : &list;
    Json out = Json::array();
    if (values && values->is_array()) {
        for (const auto& element : *values) {
            out.push_back(one(element));
        }
    }
    return list.is_object() ? Json{{"values", out}} : out;
}

Json stacktrace(const Json& trace, const Private& p) {
    return pick(trace, {"frames"}, [&](std::string_view, const Json& frames) {
        return each(frames, [&](const Json& frame) {
            return pick(frame,
                        {"filename", "abs_path", "function", "module", "package", "lineno", "colno", "in_app",
                         "instruction_addr", "image_addr", "symbol_addr"},
                        p);
        });
    });
}

Json with_stacktrace(const Json& record, std::initializer_list<std::string_view> keys, const Private& p) {
    return pick(record, keys, [&](std::string_view key, const Json& v) {
        if (key == "stacktrace") {
            return stacktrace(v, p);
        }
        if (key == "mechanism") {
            return pick(v, {"type", "handled", "synthetic", "meta"}, p);
        }
        return redacted(v, p);
    });
}

} // namespace

std::string home_directory() {
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

std::string redact(std::string_view text, const Private& p) {
    std::string out(text);
    if (!p.home.empty() && p.home != "/") {
        // The home directory as a whole path component: "/home/ann/x" but not "/home/anna".
        out = replace_all(std::move(out), p.home, "~", false, [](const std::string& s, std::size_t at, std::size_t n) {
            return at + n == s.size() || !path_byte(s[at + n]);
        });
    }
    std::vector<std::string> texts;
    for (const auto& t : p.texts) {
        if (auto t2 = trimmed(t); !t2.empty()) {
            texts.push_back(std::move(t2));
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

Json breadcrumb(const Json& crumb, const Private& p) {
    return pick(crumb, {"timestamp", "type", "category", "level", "message"}, p);
}

Json event(const Json& event, const Private& p) {
    return pick(
        event,
        {"event_id", "timestamp", "platform", "level", "logger", "release", "environment", "message", "logentry",
         "exception", "threads", "breadcrumbs", "contexts", "sdk", "debug_meta"},
        [&](std::string_view key, const Json& v) -> Json {
            if (key == "logentry") {
                return pick(v, {"message", "formatted"}, p);
            }
            if (key == "exception") {
                return each(v, [&](const Json& e) {
                    return with_stacktrace(e, {"type", "value", "module", "thread_id", "mechanism", "stacktrace"}, p);
                });
            }
            if (key == "threads") {
                return each(v, [&](const Json& t) {
                    return with_stacktrace(t, {"id", "name", "crashed", "current", "stacktrace"}, p);
                });
            }
            if (key == "breadcrumbs") {
                return each(v, [&](const Json& c) { return breadcrumb(c, p); });
            }
            if (key == "contexts") {
                return pick(v, {"os", "device", "browser", "runtime"}, [&](std::string_view, const Json& c) {
                    return pick(c, {"type", "name", "version", "kernel_version", "arch", "family"}, p);
                });
            }
            if (key == "sdk") {
                return pick(v, {"name", "version"}, p);
            }
            if (key == "debug_meta") {
                return pick(v, {"images"}, [&](std::string_view, const Json& images) {
                    return each(images, [&](const Json& i) {
                        return pick(i, {"type", "code_file", "debug_id", "code_id", "image_addr", "image_size"}, p);
                    });
                });
            }
            return redacted(v, p);
        });
}

Json session(const Json& session, const Private& p) {
    return pick(session, {"sid", "init", "started", "timestamp", "status", "errors", "duration", "seq", "attrs"},
                [&](std::string_view key, const Json& v) {
                    return key == "attrs" ? pick(v, {"release", "environment"}, p) : redacted(v, p);
                });
}

} // namespace crash::scrub
