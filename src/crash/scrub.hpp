#pragma once
// What a report may carry off the machine. Dictation is the product: no transcript, dictionary word, clipboard
// text, microphone name, settings value or path under the user's home ever leaves in a report, a breadcrumb or a
// session. Every record is rebuilt from the fields of one list (scrub.cpp, `report_contents`); anything else is
// dropped (user, request, extra data, other tags, breadcrumb data, source lines, variables), click and key
// breadcrumbs keep their element's tags, roles and class names alone, and every text kept has the user's texts
// cut out of it. Nothing the pages send is trusted to have done this already. The client scrubs each record when
// it is taken, against the texts known then, and again when it is sent.

#include <string>
#include <string_view>
#include <vector>

#include "json_io.hpp"

namespace crash::scrub {

struct Private {
    std::string home;               // written as "~" wherever a path starts with it
    std::vector<std::string> texts; // transcripts, dictionary terms, settings values: written as "[redacted]"
};

// The user's home directory: $HOME, else the user database's entry; empty when neither names one.
std::string home_directory();

// `text` with the home directory and every private text (as a whole word or phrase, letter case ignored) cut out.
std::string redact(std::string_view text, const Private& p);

json_io::Json event(const json_io::Json& event, const Private& p);
json_io::Json breadcrumb(const json_io::Json& crumb, const Private& p);
json_io::Json session(const json_io::Json& session, const Private& p);

} // namespace crash::scrub
