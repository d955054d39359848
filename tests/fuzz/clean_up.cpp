// Any bytes (valid UTF-8 or not) through the transcript clean-up and the e-mail layout.
#include <string_view>

#include "email_format.hpp"
#include "filler_words.hpp"
#include "fuzz_target.hpp"
#include "hallucination.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)hallucination::clean_segment(text);
    (void)hallucination::is_hallucination(text);
    (void)hallucination::is_implausibly_long(text, 2.0);
    (void)filler_words::remove_filler_words(text);
    for (const std::string_view mode : {"email", "default"}) {
        (void)email_format::maybe_format_transcript(mode, text);
    }
    return 0;
}
