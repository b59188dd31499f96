// Rule-based cleanup of a transcript: fillers, spoken self-corrections and, with smart
// formatting, numbers, punctuation words, e-mail addresses, capitals and the final full stop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/pattern.h"

namespace app_lib::dictation::cleanup {

struct Replacement {
    pattern::Regex regex;
    std::string with;  // inserted as it stands
};

// The compiled rules, in the order they are applied.
struct Regexes {
    std::vector<pattern::Regex> fillers;  // each with its context condition
    std::vector<Replacement> spoken_punctuation;
    std::vector<Replacement> numbers;  // group 1 is the prefix; `with` the digits
    pattern::Regex correction;
    pattern::Regex double_comma;
    pattern::Regex leading_comma;
    pattern::Regex whitespace_run;
    pattern::Regex sentence_start;
    pattern::Regex lone_i;
    pattern::Regex space_before_punctuation;
    pattern::Regex missing_space_after_punctuation;
    pattern::Regex spoken_email;
    pattern::Regex tens_percent;  // group N (1..8) set for the N-th tens word
    pattern::Regex hundred_percent;
};

// The shared rules, compiled on the first call (thread-safe) and immutable afterwards.
const Regexes& regexes();

// The whole cleanup; `smart_formatting` is the setting of that name.
std::string clean_text(std::string_view transcript, bool smart_formatting);

std::string remove_fillers(std::string_view text);
// Drops everything up to the last self-correction of the first line that has one.
std::string strip_corrections(std::string_view text);
std::string smart_format(std::string_view text);
std::string format_spoken_numbers(std::string_view text);
std::string format_spoken_patterns(std::string_view text);
// Trimmed, with its first character upper-cased.
std::string capitalize_first(std::string_view text);

}  // namespace app_lib::dictation::cleanup
