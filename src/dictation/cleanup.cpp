/*
 * Turns a raw transcript into readable text through a chain of regex passes, each fed the result
 * of the one before. Fillers go first, then whatever a spoken self-correction took back; after
 * that the text gets either just a capital or the full smart formatting. The passes share one
 * table of compiled rules, built from the constant arrays on first use. Their order matters,
 * because some rules rely on, or would spoil, what another one inserts.
 */
#include "dictation/cleanup.h"

#include <array>
#include <utility>

#include "base/unicode.h"

namespace app_lib::dictation::cleanup {
namespace {

using pattern::Match;
using pattern::Regex;

struct Filler {
    const char* pattern;
    const char* condition;  // what must follow the filler; it is tested, not removed
};

// Tried in this order: "uh huh" must precede "uh", which would otherwise leave a stray "huh", and
// "mm hmm" must precede "hmm" for the same reason.
constexpr std::array<Filler, 14> kFillers = {{
    {R"((?i)\bum+\b)", nullptr},
    {R"((?i)\buh huh\b)", nullptr},
    {R"((?i)\buh+\b)", nullptr},
    {R"((?i)\bmm+ ?hmm+\b)", nullptr},
    {R"((?i)\bhmm+\b)", nullptr},
    {R"((?i)\byou know\b)", R"(\s*,?\s)"},
    {R"((?i)\blike\b)", R"(\s+(the|a|an|i|we|they|he|she|it|my|our|this|that)\b)"},
    {R"((?i)\bbasically\b)", R"(\s*,)"},
    {R"((?i)\bactually\b)", R"(\s*,)"},
    {R"((?i)\bso\b)", R"(\s*,\s)"},
    {R"((?i)\bi mean\b)", R"(\s*,)"},
    {R"((?i)\bkind of\b)", R"(\s+(like|a|the)\b)"},
    {R"((?i)\bsort of\b)", R"(\s+(like|a|the)\b)"},
    {R"((?i)\bright\s*\?\s*)", R"(\b)"},
}};

constexpr std::array<std::pair<const char*, const char*>, 12> kSpokenPunctuation = {{
    {R"((?i)\bperiod\b)", "."},
    {R"((?i)\bcomma\b)", ","},
    {R"((?i)\bquestion mark\b)", "?"},
    {R"((?i)\bexclamation (?:mark|point)\b)", "!"},
    {R"((?i)\bcolon\b)", ":"},
    {R"((?i)\bsemicolon\b)", ";"},
    {R"((?i)\bdash\b)", " \u2014"},
    {R"((?i)\bhyphen\b)", "-"},
    {R"((?i)\bopen (?:paren|parenthesis)\b)", "("},
    {R"((?i)\bclose (?:paren|parenthesis)\b)", ")"},
    {R"((?i)\bnew line\b)", "\n"},
    {R"((?i)\bnew paragraph\b)", "\n\n"},
}};

// A number word becomes digits just after one of these, so "step two" gives "step 2" while "two
// people" stays in words. The whitespace belongs to the prefix and is put back with it.
constexpr std::array<const char*, 3> kNumberPrefixes = {
    R"((?i)\b(number|step|item|option|version|v|chapter|page|line|row|column|level|grade|score|count|total)\s+)",
    R"((?i)\b(is|are|was|were|equals?|=)\s+)",
    R"((?i)\b(about|around|approximately|roughly|nearly|over|under)\s+)",
};

constexpr std::array<std::pair<const char*, const char*>, 11> kNumberWords = {{
    {R"(\b(?i)zero\b)", "0"},
    {R"(\b(?i)one\b)", "1"},
    {R"(\b(?i)two\b)", "2"},
    {R"(\b(?i)three\b)", "3"},
    {R"(\b(?i)four\b)", "4"},
    {R"(\b(?i)five\b)", "5"},
    {R"(\b(?i)six\b)", "6"},
    {R"(\b(?i)seven\b)", "7"},
    {R"(\b(?i)eight\b)", "8"},
    {R"(\b(?i)nine\b)", "9"},
    {R"(\b(?i)ten\b)", "10"},
}};

constexpr const char* kCorrectionPhrases =
    R"((?:wait(?:\s+no)?|no\s+wait|oh\s+wait|actually\s+(?:wait|no)|(?:oh\s+)?no\s+(?:actually|i\s+mean[st]?)|(?:wait\s+)?i\s+mean[st]?|or\s+(?:rather|actually)|scratch\s+that|never\s*mind|sorry))";

// Characters that end a text without a full stop being added.
constexpr std::string_view kFinalMarks = "!\").:;?";

Regexes build_regexes() {
    std::vector<Regex> fillers;
    for (const Filler& filler : kFillers) {
        std::string text = filler.pattern;
        // The lookahead leaves the condition in the text: in "So, we met" the word goes, while the
        // comma stays and is later dropped as a leading comma.
        if (filler.condition != nullptr) text += std::string("(?=") + filler.condition + ")";
        fillers.push_back(Regex::compile_fixed(text));
    }
    std::vector<Replacement> punctuation;
    punctuation.reserve(std::size(kSpokenPunctuation));
    for (const auto& [text, with] : kSpokenPunctuation) {
        punctuation.push_back({Regex::compile_fixed(text), with});
    }
    std::vector<Replacement> numbers;
    for (const char* prefix : kNumberPrefixes) {
        for (const auto& [word, digits] : kNumberWords) {
            // Group 1 spans the whole prefix with its whitespace; the prefix's own parentheses
            // make group 2 and the number word group 3.
            numbers.push_back({Regex::compile_fixed(std::string("(") + prefix + ")(" + word + ")"), digits});
        }
    }
    // Designated initialisers must follow the declaration order in Regexes. The greedy start of
    // the correction rule runs to the last phrase on the line: "at five, no wait, at six" leaves
    // "at six".
    return Regexes{
        .fillers = std::move(fillers),
        .spoken_punctuation = std::move(punctuation),
        .numbers = std::move(numbers),
        .correction = Regex::compile_fixed(std::string(R"((?i).*\b)") + kCorrectionPhrases + R"(\b\s*,?\s*)"),
        .double_comma = Regex::compile_fixed(R"(,\s*,)"),
        .leading_comma = Regex::compile_fixed(R"(^\s*,\s*)"),
        .whitespace_run = Regex::compile_fixed(R"(\s{2,})"),
        .sentence_start = Regex::compile_fixed(R"(([.!?])\s+([a-z]))"),
        .lone_i = Regex::compile_fixed(R"(\bi\b)"),
        .space_before_punctuation = Regex::compile_fixed(R"(\s+([.,!?;:)]))"),
        .missing_space_after_punctuation = Regex::compile_fixed(R"(([.,!?;:])([A-Za-z]))"),
        .spoken_email = Regex::compile_fixed(R"((?i)\b(\w+)\s+at\s+(\w+)\s+dot\s+(com|org|net|io|dev|co)\b)"),
        // One group per tens word, so the digits follow from which group matched.
        .tens_percent = Regex::compile_fixed(
            R"((?i)\b(?:(twenty)|(thirty)|(forty)|(fifty)|(sixty)|(seventy)|(eighty)|(ninety))\s+percent\b)"),
        .hundred_percent = Regex::compile_fixed(R"((?i)\b(one )?hundred percent\b)"),
    };
}

// The group number gives the value: group 1 yields 1 * 10 + 10 = 20, group 8 yields 90.
void append_tens_percent(const Match& match, std::string& out) {
    for (std::size_t group = 1; group <= 8; ++group) {
        if (!match.group(group).empty()) {
            out += std::to_string(group * 10 + 10);
            out += '%';
            return;
        }
    }
}

void append_sentence_start(const Match& match, std::string& out) {
    out += match.group(1);
    out += ' ';
    out += static_cast<char>(match.group(2).front() - 'a' + 'A');
}

// Comparing the last byte is enough in UTF-8, where no byte of a multi-byte character equals an
// ASCII mark. Blank text gets no full stop, so a transcript of just "um" ends up empty.
std::string add_final_full_stop(std::string text) {
    const std::string_view trimmed = unicode::trim_end(text);
    if (trimmed.empty() || kFinalMarks.find(trimmed.back()) != std::string_view::npos) return text;
    return std::string(trimmed) + ".";
}

}  // namespace

const Regexes& regexes() {
    static const Regexes table = build_regexes();
    return table;
}

std::string clean_text(std::string_view transcript, bool smart_formatting) {
    if (transcript.empty()) return {};
    const std::string text = strip_corrections(remove_fillers(transcript));
    return smart_formatting ? smart_format(text) : capitalize_first(text);
}

std::string remove_fillers(std::string_view text) {
    const Regexes& r = regexes();
    std::string out(text);
    for (const Regex& filler : r.fillers) out = filler.replace_literal(out, "");
    out = r.double_comma.replace_literal(out, ",");
    out = r.leading_comma.replace_literal(out, "", 1);
    return r.whitespace_run.replace_literal(unicode::trim(out), " ");
}

std::string strip_corrections(std::string_view text) {
    const std::string out = regexes().correction.replace_literal(text, "", 1);
    return std::string(unicode::trim(out));
}

std::string smart_format(std::string_view text) {
    const Regexes& r = regexes();
    // Spoken punctuation must be in place before sentence starts are capitalised: "done period
    // next" has to become "done. next" first.
    std::string out = add_final_full_stop(capitalize_first(format_spoken_patterns(format_spoken_numbers(text))));
    out = r.sentence_start.replace(out, append_sentence_start);
    return r.lone_i.replace_literal(out, "I");
}

std::string format_spoken_numbers(std::string_view text) {
    const Regexes& r = regexes();
    // Before the number words, so that "one hundred percent" is not read as "1 hundred percent".
    std::string out = r.hundred_percent.replace_literal(text, "100%");
    for (const Replacement& number : r.numbers) {
        out = number.regex.replace(out, [&number](const Match& match, std::string& result) {
            result += match.group(1);
            result += number.with;
        });
    }
    return r.tens_percent.replace(out, append_tens_percent);
}

std::string format_spoken_patterns(std::string_view text) {
    const Regexes& r = regexes();
    std::string out(text);
    for (const Replacement& punctuation : r.spoken_punctuation) {
        out = punctuation.regex.replace_literal(out, punctuation.with);
    }
    // "hello comma world" is "hello , world" at this point; this closes the gap before the mark.
    out = r.space_before_punctuation.replace_template(out, "$1");
    out = r.missing_space_after_punctuation.replace_template(out, "$1 $2");
    // Comes last, because the rule above would put a space after the dot of a finished address.
    return r.spoken_email.replace_template(out, "$1@$2.$3");
}

std::string capitalize_first(std::string_view text) {
    const std::string_view trimmed = unicode::trim(text);
    if (trimmed.empty()) return {};
    const unicode::Decoded first = unicode::decode(trimmed, 0);
    // U+FFFD stands for bytes that do not decode; the text is then returned trimmed but otherwise
    // untouched.
    if (first.code_point == 0xFFFD) return std::string(trimmed);
    return unicode::to_upper(first.code_point) + std::string(trimmed.substr(first.length));
}

}  // namespace app_lib::dictation::cleanup
