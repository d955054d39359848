#pragma once
// What a report may carry off the machine. Dictation is the product: no transcript, dictionary word, clipboard
// text, settings value or path under the user's home ever leaves in a report, a breadcrumb or a session. Every
// record is rebuilt from the fields a report needs (anything else is dropped: user, request, extra data, tags,
// breadcrumb data, source lines, variables), and every text kept has the user's texts cut out of it. Nothing
// the pages send is trusted to have done this already.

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
