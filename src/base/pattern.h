// Compiled regular expressions (PCRE2 with UTF-8, Unicode \s and case folding, JIT) and the
// replacement of their matches. \w, \W, \b and \B follow Unicode's word characters: Alphabetic,
// Mark, Decimal_Number, Connector_Punctuation and Join_Control.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

struct pcre2_real_code_8;

namespace app_lib::pattern {

// One match. Group 0 is the whole match; a group that did not take part or does not exist is
// empty.
class Match {
public:
    std::string_view group(std::size_t index) const;
    std::string_view group(std::string_view name) const;

private:
    friend class Regex;
    Match(const pcre2_real_code_8* code, std::string_view subject, const std::size_t* ovector, std::size_t pairs)
        : code_(code), subject_(subject), ovector_(ovector), pairs_(pairs) {}

    const pcre2_real_code_8* code_;
    std::string_view subject_;
    const std::size_t* ovector_;
    std::size_t pairs_;
};

// Writes the replacement of one match.
using Appender = std::function<void(const Match&, std::string& out)>;

// An immutable compiled pattern; safe to share between threads. Subjects may hold invalid
// UTF-8: such bytes never match and are kept as they are.
class Regex {
public:
    // "." does not match a line feed; "^" and "$" are the ends of the subject.
    static Result<Regex> compile(std::string_view pattern);
    // For the program's own patterns, which are known to be valid: a failure is a defect, logged
    // before the program aborts.
    static Regex compile_fixed(std::string_view pattern);

    // Replaces the first `limit` matches (0: every match), left to right, without overlap; an
    // empty match right where the previous match ended is skipped.
    std::string replace(std::string_view text, const Appender& append, std::size_t limit = 0) const;
    // Inserts `with` as it stands.
    std::string replace_literal(std::string_view text, std::string_view with, std::size_t limit = 0) const;
    // Inserts the expansion of `replacement_template` (see `expand_template`).
    std::string replace_template(std::string_view text, std::string_view replacement_template,
                                 std::size_t limit = 0) const;

private:
    struct Free {
        void operator()(pcre2_real_code_8* code) const;
    };
    explicit Regex(pcre2_real_code_8* code) : code_(code) {}

    std::unique_ptr<pcre2_real_code_8, Free> code_;
};

// Appends `replacement_template` for `match`: "$" followed by the longest run of ASCII letters,
// digits and underscores, or by a name in braces, inserts that group (a number is a group index,
// anything else a group name; an unknown group inserts nothing); "$$" inserts one "$"; any other
// "$" stays as it is.
void expand_template(std::string_view replacement_template, const Match& match, std::string& out);

// `text` with every ASCII punctuation character escaped, so that it matches only itself.
std::string escape(std::string_view text);

// The pattern of a user's phrase: the phrase taken literally, case-insensitive, as whole words.
std::string whole_phrase_pattern(std::string_view phrase);

// The compiled form of `pattern`, built on first use and shared by all threads afterwards; null
// when it does not compile.
std::shared_ptr<const Regex> cached(std::string_view pattern);
// How many compilations `cached` has made so far.
std::size_t cached_compiles();

}  // namespace app_lib::pattern
