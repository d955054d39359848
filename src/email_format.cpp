/*
 * Turns the words for line breaks into real ones and, in e-mail mode, lays the text out as
 * greeting, body, thanks and closing. format_email first evens out the line breaks, cuts the
 * greeting off the front, then lets take_closing and take_thanks shorten the same body from its
 * end, and makes paragraphs of what remains. That order matters, because each step looks only at
 * what the previous one left. Positions and lengths are in bytes, and many helpers hand out views
 * into the caller's string, which has to outlive them.
 */
#include "email_format.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "prompts.hpp"
#include "text_unicode.hpp"

namespace email_format {
namespace {

namespace tu = text_unicode;

// Ties between greetings of the same length go to the one listed first.
constexpr std::array<std::string_view, 10> GREETING_PHRASES{
    "hi there", "hello there", "dear team", "dear all", "dear sir", "dear madam", "hello", "hi", "hey", "greetings",
};
// Only these take a following word as a name. Each has to be spelled as in GREETING_PHRASES, since
// greeting_phrase_end compares the two; "dear" plus a name has its own branch in
// find_greeting_end.
constexpr std::array<std::string_view, 3> greetings_with_name{"hello", "hey", "hi"};
// take_closing uses the first entry it accepts, not the longest, so a longer phrase goes before
// its own beginning: with "best" ahead of "best regards", "best regards anna" would be signed
// "Regards Anna".
constexpr std::array<std::string_view, 12> CLOSING_PHRASES{
    "best regards", "kind regards", "warm regards", "best wishes", "yours truly", "yours sincerely",
    "sincerely",    "greetings",    "cheers",       "best",        "thanks",      "thank you",
};
constexpr std::array<std::string_view, 2> thanks_phrases{"thank you", "thanks"};
// " and" stays last, as the other two end in it and would otherwise lose only that word. The
// leading blank makes it a whole word: "brand" is left alone.
constexpr std::array<std::string_view, 3> closing_connectors{" thank you and", " thanks and", " and"};
// What may follow a thanks line and go with it; any other tail carries content and is kept in the body.
constexpr std::array<std::string_view, 4> courtesy_tails{"so much", "very much", "a lot", "again"};

// Lower-cased words that may follow a greeting without being a name: in "hi please send it" the
// greeting is "hi" alone. The array's size has to grow with the list.
constexpr std::array<std::string_view, 57> NON_NAME_WORDS{
    "how",      "are",   "i",     "i'm",     "i'll",      "i've",    "i'd",   "im",     "ill",       "ive",
    "id",       "just",  "thank", "thanks",  "we",        "we'll",   "well",  "please", "this",      "that",
    "it",       "my",    "the",   "a",       "an",        "so",      "hope",  "wanted", "following", "about",
    "for",      "to",    "and",   "or",      "but",       "if",      "when",  "after",  "before",    "here",
    "everyone", "all",   "team",  "folks",   "guys",      "there",   "again", "also",   "sending",   "writing",
    "reaching", "sorry", "good",  "morning", "afternoon", "evening", "night",
};

constexpr std::size_t max_signer_bytes = 60;
constexpr std::size_t max_signer_words = 4;
// Measured on the tail with its end marks still on, and applied only when a signer is left; 50
// bytes still pass.
constexpr std::size_t long_tail_bytes = 51;
constexpr std::size_t max_thanks_tail_words = 3;
constexpr std::size_t max_dear_name_bytes = 40;

template <std::size_t N> bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The range check comes before the cast, which would cut a larger character down to its low byte:
// U+012C would pass for a comma (0x2C).
bool in_set(char32_t c, std::string_view set) {
    return c < 0x80 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_end_mark(char32_t c) {
    return in_set(c, "!,.?");
}
bool is_lead_mark(char32_t c) {
    return in_set(c, " !,.:;?") || tu::is_whitespace(c);
}
bool is_greeting_trailer(char32_t c) {
    return in_set(c, " !,.?");
}
bool is_sentence_end(char32_t c) {
    return in_set(c, ".!?");
}
bool is_name_char(char32_t c) {
    return c == '\'' || tu::is_alphabetic(c);
}
bool is_space_or_comma(char32_t c) {
    return c == ',' || tu::is_whitespace(c);
}
bool ends_dear_name(char32_t c) {
    return in_set(c, ",!.?") || tu::is_whitespace(c);
}
bool is_ascii_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Trim, drop leading marks, trim again.
std::string_view strip_leading_marks(std::string_view text) {
    return tu::trim(tu::trim_start_if(tu::trim(text), is_lead_mark));
}

// Every piece between separators, empty ones included.
std::vector<std::string_view> split_on(std::string_view text, std::string_view separator) {
    // `separator` must not be empty, or the search would find the same place forever. The pieces
    // are views into `text`; "a\n\n\nb" split at "\n\n" gives "a" and "\nb".
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, from)) {
        pieces.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    pieces.push_back(text.substr(from));
    return pieces;
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Only an ASCII letter or digit next to the match makes it part of a longer word, so "thanks" is
// not found in "thanksgiving". The match has to lie within `text`.
bool whole_word_at(std::string_view text, std::size_t at, std::size_t length) {
    const std::size_t end = at + length;
    return (at == 0 || !tu::is_ascii_alnum(text[at - 1])) && (end == text.size() || !tu::is_ascii_alnum(text[end]));
}

// `copied` is the end of the last replaced phrase, and a rejected match leaves it where it is, so
// its text goes out with the next piece. In "renew line, new line" the match at 2 is rejected; the
// one at 12 copies "renew line, " and adds the replacement.
std::string replace_whole_phrase(std::string_view text, std::string_view phrase, std::string_view replacement) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = tu::ascii_ifind(text, phrase); at != std::string_view::npos;) {
        if (whole_word_at(text, at, phrase.size())) {
            out.append(text.substr(copied, at - copied));
            out.append(replacement);
            copied = at + phrase.size();
            at = tu::ascii_ifind(text, phrase, copied);
        } else {
            // The phrases start with an ASCII letter, so one byte is one character.
            at = tu::ascii_ifind(text, phrase, at + 1);
        }
    }
    out.append(text.substr(copied));
    return out;
}

// Past one end mark, if one follows, then past any ASCII white space.
std::size_t skip_greeting_tail(std::string_view s, std::size_t at) {
    // Looking at single bytes is enough here: the bytes of a non-ASCII character are 0x80 or above
    // and match neither test.
    if (at < s.size() && is_end_mark(static_cast<unsigned char>(s[at]))) {
        ++at;
    }
    while (at < s.size() && is_ascii_whitespace(s[at])) {
        ++at;
    }
    return at;
}

// Where a greeting phrase `g` at the start of `s` ends, with the name that may follow "hello", "hey" or "hi".
std::size_t greeting_phrase_end(std::string_view s, std::string_view g) {
    // For "hi, anna, how are you" the phrase with its comma and blank ends at 4, the name runs to
    // 8, and the comma and blank after it move the end to 10. A word that is refused as a name
    // stays outside the greeting, and the end remains 4.
    std::size_t end = skip_greeting_tail(s, g.size());
    if (!contains(greetings_with_name, g)) {
        return end;
    }
    const std::string_view rest = tu::trim_start_if(s.substr(end), tu::is_whitespace);
    std::size_t name_length = 0;
    for (std::size_t i = 0; i < rest.size();) {
        std::size_t next = i;
        if (!is_name_char(tu::next_char(rest, next))) {
            break;
        }
        // Moves by whole characters, so the name is never cut inside a UTF-8 sequence.
        name_length = i = next;
    }
    if (name_length > 0 && looks_like_greeting_name(rest.substr(0, name_length))) {
        // `rest` is a view into `s`, so the distance between their starts is the name's offset,
        // with the white space trimmed before it counted in.
        end = skip_greeting_tail(s, static_cast<std::size_t>(rest.data() - s.data()) + name_length);
    }
    return end;
}

// The end of the greeting at the start of `s`, if there is one.
std::optional<std::size_t> find_greeting_end(std::string_view s) {
    // The longest matching phrase wins, so "hello there" is not cut down to "hello". `s` has to
    // begin with the greeting itself; soften_newlines has already removed leading blanks and
    // marks.
    std::optional<std::size_t> end;
    std::size_t longest = 0;
    for (std::string_view g : GREETING_PHRASES) {
        // A greeting ends a word: "hit the button" holds no "hi".
        if (!tu::ascii_istarts_with(s, g) ||
            (g.size() < s.size() && tu::is_alphanumeric(tu::first_char(s.substr(g.size()))))) {
            continue;
        }
        if (g.size() > longest) {
            longest = g.size();
            end = greeting_phrase_end(s, g);
        }
    }
    // Reached only when no listed phrase fits, so "dear team" does not get here. The name is a
    // single word of 1 to 40 bytes and is not checked against the word lists: "dear anna, " gives
    // a name from 5 to 9 and an end of 11.
    if (!end && tu::ascii_istarts_with(s, "dear ")) {
        constexpr std::size_t name_start = 5;
        std::size_t name_end = name_start;
        while (name_end < s.size()) {
            std::size_t next = name_end;
            if (ends_dear_name(tu::next_char(s, next))) {
                break;
            }
            name_end = next;
        }
        const std::size_t length = name_end - name_start;
        if (length >= 1 && length <= max_dear_name_bytes) {
            end = skip_greeting_tail(s, name_end);
        }
    }
    return end;
}

// Trailing marks go before the comma is added, so "dear madam!" becomes "Dear Madam,". Later words
// are capitalised only if they could be names: "there" is on the list of words that are not, hence
// "Hello there,".
std::string greeting_line(std::string_view head) {
    const auto words = tu::split_whitespace(tu::trim_end_if(tu::trim(head), is_greeting_trailer));
    std::vector<std::string> shaped;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (k == 0) {
            shaped.push_back(capitalize_first(words[k]));
        } else if (looks_like_greeting_name(words[k])) {
            shaped.push_back(capitalize_name(words[k]));
        } else {
            shaped.push_back(tu::to_lower(words[k]));
        }
    }
    return tu::join(shaped, " ") + ",";
}

bool is_thanks_phrase(std::string_view phrase) {
    return contains(thanks_phrases, phrase);
}

// "so much!", "Again." and the empty tail go with a thanks line; "see you" does not.
bool is_courtesy_tail(std::string_view tail) {
    std::string bare;
    for (char c : tail) {
        if (std::string_view("!,.?:;").find(c) == std::string_view::npos) {
            bare += tu::ascii_lower(c);
        }
    }
    const std::string words = tu::collapse_whitespace(bare);
    return words.empty() || contains(courtesy_tails, words);
}

// Takes the closing (and signer) off the end of the body.
std::optional<std::string> take_closing(std::string& body) {
    // Each phrase is tried at its last whole-word place only; when the text after it is refused,
    // the next phrase gets its turn, not an earlier place of the same one.
    for (std::string_view c : CLOSING_PHRASES) {
        const auto at = find_last_phrase(body, c);
        if (!at) {
            continue;
        }
        const std::string_view tail =
            tu::trim_start_if(std::string_view(body).substr(*at + c.size()), is_space_or_comma);
        const std::string_view signer = tu::trim_end_if(tu::trim(tail), is_end_mark);
        // A tail that reads like a sentence is not a signer. In "the best way to do it is", five
        // words follow "best", one more than allowed; a mark inside the tail or "thanks for ..."
        // also keeps the words in the body.
        const bool rejected = signer.size() > max_signer_bytes ||
                              signer.find_first_of(".?!") != std::string_view::npos ||
                              tu::split_whitespace(signer).size() > max_signer_words ||
                              (is_thanks_phrase(c) && tu::ascii_istarts_with(tail, "for ")) ||
                              (tail.size() >= long_tail_bytes && !signer.empty());
        if (rejected) {
            continue;
        }
        // Put together before `body` is assigned, because `signer` is a view into it.
        std::string line = capitalize_first(c) + ",";
        if (!signer.empty()) {
            line += "\n" + capitalize_name(signer);
        }
        // The connector led up to the closing and would dangle without it: "send it thank you and
        // best regards" leaves "send it".
        body = strip_closing_connector(tu::trim(std::string_view(body).substr(0, *at)));
        return line;
    }
    return std::nullopt;
}

// Takes a thanks line ("Thank you", "Thanks") off the end of the body, with a courtesy tail after it.
std::optional<std::string> take_thanks(std::string& body) {
    // Finds the thanks that stood in front of the closing: once "best regards bob" is gone, "see
    // you monday thank you very much" gives the body "see you monday" and the line "Thank you".
    // The courtesy words are dropped.
    for (std::string_view phrase : thanks_phrases) {
        const auto at = find_last_phrase(body, phrase);
        if (!at) {
            continue;
        }
        const std::string_view tail = tu::trim(std::string_view(body).substr(*at + phrase.size()));
        if (tu::ascii_istarts_with(tail, "for ") || tu::split_whitespace(tail).size() > max_thanks_tail_words ||
            !is_courtesy_tail(tail)) {
            continue;
        }
        const std::string_view before = tu::trim(std::string_view(body).substr(0, *at));
        // A thanks that is the whole body stays there and becomes its paragraph, "Thank you.", so
        // the message keeps a body.
        if (before.empty()) {
            continue;
        }
        body = std::string(before);
        return capitalize_first(phrase);
    }
    return std::nullopt;
}

std::vector<std::string> body_paragraphs(std::string_view body) {
    std::vector<std::string> paragraphs;
    // Held in a variable because the pieces are views into it; a temporary would be gone before
    // the loop reads them.
    const std::string softened = soften_newlines(body);
    for (std::string_view piece : split_on(softened, "\n\n")) {
        const std::string_view text = strip_leading_marks(piece);
        if (text.empty()) {
            continue;
        }
        std::string paragraph = capitalize_first(collapse_spaces(text));
        // The empty check above guarantees a last character here. "see you monday" gains a full
        // stop, while a question keeps its own mark.
        if (!is_sentence_end(tu::last_char(paragraph))) {
            paragraph += '.';
        }
        paragraphs.push_back(std::move(paragraph));
    }
    return paragraphs;
}

} // namespace

std::string maybe_format_transcript(std::string_view mode, std::string_view text) {
    std::string expanded = expand_spoken_breaks(text);
    if (prompts::normalize_mode(mode) == "email") {
        return format_email(expanded);
    }
    return expanded;
}

std::string expand_spoken_breaks(std::string_view text) {
    return replace_whole_phrase(replace_whole_phrase(text, "new paragraph", "\n\n"), "new line", "\n");
}

std::string soften_newlines(std::string_view text) {
    // "\r\n" is replaced first; the other way round it would turn into "\n\n" and split a
    // paragraph at an ordinary line end.
    const std::string unified = replace_all(replace_all(std::string(text), "\r\n", "\n"), "\r", "\n");
    // Owns its strings, since `joined` ends with each round; `lines` can hold views because
    // `unified` lasts through the whole function.
    std::vector<std::string> paragraphs;
    for (std::string_view paragraph : split_on(unified, "\n\n")) {
        std::vector<std::string_view> lines;
        for (std::string_view line : split_on(paragraph, "\n")) {
            // Drops the mark a spoken break leaves behind: "a. new paragraph. b" arrives as "a.
            // \n\n. b", and the second paragraph becomes "b".
            if (const std::string_view kept = strip_leading_marks(line); !kept.empty()) {
                lines.push_back(kept);
            }
        }
        const std::string joined = tu::join(lines, " ");
        if (const std::string_view kept = strip_leading_marks(joined); !kept.empty()) {
            paragraphs.emplace_back(kept);
        }
    }
    return tu::join(paragraphs, "\n\n");
}

std::string capitalize_first(std::string_view text) {
    return tu::capitalize_first(text);
}

std::string capitalize_name(std::string_view text) {
    std::vector<std::string> words;
    for (std::string_view word : tu::split_whitespace(text)) {
        std::size_t first = 0;
        // Sets `first` to the byte length of the first character, so an accented initial such as
        // "é" is upper-cased as a whole.
        tu::first_char(word, &first);
        words.push_back(tu::to_upper(word.substr(0, first)) + tu::to_lower(word.substr(first)));
    }
    return tu::join(words, " ");
}

std::string collapse_spaces(std::string_view text) {
    return tu::collapse_whitespace(text);
}

std::optional<std::size_t> find_last_phrase(std::string_view text, std::string_view phrase) {
    std::optional<std::size_t> last;
    for (std::size_t at = tu::ascii_ifind(text, phrase); at != std::string_view::npos;
         at = tu::ascii_ifind(text, phrase, at + 1)) {
        if (whole_word_at(text, at, phrase.size())) {
            // Overwritten by whole words only, so for "thanks" in "thanks for thanksgiving" the
            // answer stays 0.
            last = at;
        }
    }
    return last;
}

std::string strip_closing_connector(std::string_view text) {
    for (std::string_view ending : closing_connectors) {
        if (tu::ascii_iends_with(text, ending)) {
            return std::string(tu::trim(text.substr(0, text.size() - ending.size())));
        }
    }
    return std::string(text);
}

bool looks_like_greeting_name(std::string_view word) {
    // The word lists are in lower case, so they are searched with this copy. The closing phrases
    // are refused too, which keeps "hi cheers" from greeting somebody called Cheers.
    const std::string lower = tu::to_lower(word);
    return lower.size() >= 2 && lower.size() <= 20 && tu::all_chars(word, is_name_char) &&
           !contains(NON_NAME_WORDS, lower) && !contains(CLOSING_PHRASES, lower);
}

std::string format_email(std::string_view text) {
    std::string s = soften_newlines(text);
    // Also the way out for a text of nothing but blanks and marks, which soften_newlines has
    // reduced to nothing.
    if (tu::trim(s).empty()) {
        return {};
    }

    std::optional<std::string> greeting;
    std::string body = s;
    if (const auto end = find_greeting_end(s)) {
        greeting = greeting_line(std::string_view(s).substr(0, *end));
        body = std::string(strip_leading_marks(std::string_view(s).substr(*end)));
    }

    // The closing goes first, as a thanks line counts only at the end of the body. "hi anna see
    // you monday thank you best regards bob" loses "best regards bob", then "thank you", and comes
    // out as "Hi Anna,", "See you monday.", "Thank you" and "Best regards," with "Bob" below it.
    const std::optional<std::string> closing = take_closing(body);
    const std::optional<std::string> thanks = take_thanks(body);

    std::vector<std::string> parts;
    if (greeting) {
        parts.push_back(*greeting);
    }
    for (std::string& paragraph : body_paragraphs(body)) {
        parts.push_back(std::move(paragraph));
    }
    if (thanks) {
        parts.push_back(*thanks);
    }
    if (closing) {
        parts.push_back(*closing);
    }
    if (parts.empty()) {
        return s;
    }
    return tu::join(parts, "\n\n");
}

} // namespace email_format
