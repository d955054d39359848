/*
 * Builds the initial prompt for a mode: a sample text in that mode's style, followed by the
 * caller's important words if there are any. normalize_mode() folds aliases and unknown names into
 * the modes that have a sample, sample_text() looks the sample up, and build_initial_prompt()
 * appends the terms. The tables are constant and the views returned point into them, so they stay
 * valid for the whole run.
 */
#include "prompts.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "text_unicode.hpp"

namespace prompts {
namespace {

constexpr std::size_t max_terms = 30;

// Accepted name first, then the mode it stands for: "chat" gives "slack". Each mode on the right
// needs an entry in `samples`.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> mode_names{{
    {"general", "general"},
    {"dictation", "dictation"},
    {"writing", "dictation"},
    {"email", "email"},
    {"slack", "slack"},
    {"chat", "slack"},
    {"code", "code"},
    {"coding", "code"},
    {"legal", "legal"},
    {"finance", "finance"},
    {"medical", "medical"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> samples{{
    {"general", "This morning I walked to the park. The weather was warm and sunny. I'll send you the details after "
                "we meet for lunch. Thanks for letting me know."},
    {"finance", "Revenue rose 12% to $4.2 million. EBITDA margin was 18.5%. Q3 earnings per share reached $1.24. "
                "Invoice number 1042 is due net 30. Total accounts receivable: $890,000."},
    {"legal", "The parties hereby agree that the defendant shall indemnify the plaintiff. Pursuant to Section "
              "12(a), this agreement is binding and enforceable. The court finds in favor of the petitioner. "
              "Exhibit A is incorporated herein by reference."},
    {"medical", "Patient presents with chest pain, shortness of breath, and elevated blood pressure. Vitals: BP "
                "140/90, pulse 88, SpO2 98%. Diagnosis: hypertension. Prescribed lisinopril 10 mg daily. Follow up "
                "in two weeks for reassessment."},
    {"dictation", "The story begins on a quiet morning in the city. First, we explore the main themes of the "
                  "chapter. The protagonist reflects on past events. In the final section, everything comes "
                  "together."},
    {"code", "const userId = getUserById(id); npm install express; function handleClick() { return "
             "fetch('/api/users'); } console.log(error); import React from 'react'; async await Promise;"},
    {"slack", "Hey, sounds good to me! I'll take a look and get back to you in a bit. Can you send that over when "
              "you get a chance? Thanks - talk soon."},
    {"email", "Hi Zelni,\n\nThank you for sending that over. I had a chance to review everything and it all looks "
              "good.\n\nLet me know if you need anything else.\n\nBest,\nVesk"},
}};

} // namespace

std::string_view normalize_mode(std::string_view mode) {
    for (const auto& [name, normalized] : mode_names) {
        if (name == mode) {
            return normalized;
        }
    }
    // The comparison is exact, so "Email" with a capital also ends up here.
    return "general";
}

std::string_view sample_text(std::string_view mode) {
    const std::string_view normalized = normalize_mode(mode);
    for (const auto& [name, text] : samples) {
        if (name == normalized) {
            return text;
        }
    }
    // Catches a mode added to mode_names without a sample; the general text has to stay first in
    // the table for this.
    return samples[0].second;
}

std::string build_initial_prompt(std::string_view mode, const std::vector<std::string>& terms) {
    std::string prompt(sample_text(mode));
    if (terms.empty()) {
        return prompt;
    }
    // Views of the first max_terms terms, in the caller's order: of 40 terms the last 10 are
    // dropped. They borrow from `terms`, which outlives them here.
    const std::vector<std::string_view> listed(
        terms.begin(), terms.begin() + static_cast<std::ptrdiff_t>(std::min(terms.size(), max_terms)));
    std::string words = text_unicode::join(listed, ", ");
    // Done after joining, so one pass removes NUL bytes from every listed term; the characters on
    // either side close up.
    std::erase(words, '\0');
    prompt += " Important words: ";
    prompt += words;
    prompt += '.';
    return prompt;
}

} // namespace prompts
