#pragma once
// What a report may carry off the machine. Dictation is the product: no transcript, dictionary word, clipboard
// text, microphone name, settings value or path under the user's home ever leaves in a report, a breadcrumb or a
// session. Every record is rebuilt from the fields of one list (scrub.cpp, `report_contents`); anything else is
// dropped (user, request, extra data, other tags, breadcrumb data, source lines, variables), click and key
// breadcrumbs keep their element's tags, roles and class names alone, and every text kept has the user's texts
// cut out of it. Nothing the pages send is trusted to have done this already. The client scrubs each record when
// it is taken, against the texts known then, and again when it is sent.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json_io.hpp"

namespace crash::scrub {

struct Private {
    // Every form of the home directory, written as "~" wherever a path starts with one: as a path is written, as
    // a JSON text escapes it ("\/") and as a URL encodes it ("%2F").
    std::vector<std::string> homes;
    std::vector<std::string> texts; // transcripts, dictionary terms, settings values: written as "[redacted]"
    std::string login;              // the login name, written as "[user]" wherever it is a whole path component
    // More such texts, shared with whoever keeps them: the stored files' texts are read once for each change,
    // and a settings file can be megabytes that every breadcrumb would otherwise copy.
    std::vector<std::shared_ptr<const std::vector<std::string>>> shared_texts = {};
};

// The user's paths, without texts: the home directory as $HOME names it (trailing slashes left off), its
// canonical path, the user database's entry and its canonical path, and the login name. A path reaches a report
// in any of these forms: a page's or a log's as the user wrote it, a native frame's as /proc/self/maps has it.
Private user_paths();

// `text` with the home directory, the login name and every private text (as a whole word or phrase, letter case
// ignored) cut out.
std::string redact(std::string_view text, const Private& p);

json_io::Json event(const json_io::Json& event, const Private& p);
json_io::Json breadcrumb(const json_io::Json& crumb, const Private& p);
json_io::Json session(const json_io::Json& session, const Private& p);

} // namespace crash::scrub
