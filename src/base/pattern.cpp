/*
 * Translates patterns for PCRE2 and rewrites text through their matches. Regex::compile runs
 * with_unicode_words over a pattern before PCRE2 sees it; Regex::replace owns the match loop, and
 * the literal and template replacements only give it different appenders. The Match handed to an
 * appender views the subject and PCRE2's offset vector, both owned elsewhere, so it must not be
 * kept after the call. cached holds compiled patterns, failures included, in one process-wide map
 * behind a mutex.
 */
#include "base/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "base/log.h"
#include "base/mutex.h"
#include "base/unicode.h"

namespace app_lib::pattern {
namespace {

constexpr std::string_view kPatternLog = "app_lib::pattern";

// More distinct patterns than this and the cache starts afresh (user lists change over time).
constexpr std::size_t kCacheLimit = 4096;

struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct CompileContextFree {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};

std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    // A negative length means that PCRE2 has no text for the code or that the buffer is too small.
    if (length < 0) return "error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// The result is not NUL-terminated in general, so callers pass the length along or start from a
// std::string.
PCRE2_SPTR code_units(std::string_view text) { return reinterpret_cast<PCRE2_SPTR>(text.data()); }

// A group reference read from a template: the text after "$" and how many bytes it took.
struct GroupRef {
    std::string_view name;
    // Counts the braces too: "{ab}x" gives the name "ab" and the length 4.
    std::size_t length;
};

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_name_char(char c) { return is_ascii_alnum(c) || c == '_'; }

// Bytes of multi-byte UTF-8 characters fail one bound or the other, whether char is signed or not,
// so escape() puts no backslash inside a character.
bool is_ascii_punct(char c) { return c > ' ' && c < 0x7F && !is_ascii_alnum(c); }

// The reference at the start of `rest` (the text right after a "$"), if any.
std::optional<GroupRef> read_group_ref(std::string_view rest) {
    if (!rest.empty() && rest.front() == '{') {
        const std::size_t close = rest.find('}');
        // An unclosed brace is no reference; expand_template then keeps the "$" and reads on from
        // the brace as plain text.
        if (close == std::string_view::npos) return std::nullopt;
        return GroupRef{rest.substr(1, close - 1), close + 1};
    }
    // The longest run wins, so "$1a" names the group "1a"; "${1}a" is the way to put an "a" after
    // group 1.
    std::size_t length = 0;
    while (length < rest.size() && is_name_char(rest[length])) ++length;
    if (length == 0) return std::nullopt;
    return GroupRef{rest.substr(0, length), length};
}

// A group name that reads as a non-negative number (an optional "+", then digits) is an index.
std::optional<std::size_t> group_index(std::string_view name) {
    if (!name.empty() && name.front() == '+') name.remove_prefix(1);
    if (name.empty()) return std::nullopt;
    std::size_t value = 0;
    for (const char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::size_t>(c - '0');
        // Tests for overflow before the multiplication. A number too large for size_t is no index,
        // and the caller looks it up as a name.
        if (value > (SIZE_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Word characters as Unicode defines them (Alphabetic, Mark, Decimal_Number, Connector_Punctuation,
// Join_Control); PCRE2's own \w leaves marks out and takes in other numbers such as "½".
constexpr std::string_view kWordSet = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D})";

std::string word_class(bool negated) { return std::string(negated ? "[^" : "[") + std::string(kWordSet) + "]"; }

// A word boundary (or, `negated`, none) in terms of word_class().
std::string word_boundary(bool negated) {
    // Each side is a lookaround, so the boundary takes no text. At the start or end of the subject
    // the negative forms hold, which makes the edge of a word there a boundary as well.
    const std::string word = word_class(false);
    const std::string before = "(?<=" + word + ")";
    const std::string not_before = "(?<!" + word + ")";
    const std::string after = "(?=" + word + ")";
    const std::string not_after = "(?!" + word + ")";
    return negated ? "(?:" + before + after + "|" + not_before + not_after + ")"
                   : "(?:" + before + not_after + "|" + not_before + after + ")";
}

// The end (one past the closing "]") of the character class that opens at `start`.
std::size_t class_end(std::string_view pattern, std::size_t start) {
    // Traced on "[]a]": the first "]" is passed over as literal, "a" is skipped, the "]" at 3
    // closes, and the result is 4.
    std::size_t i = start + 1;
    if (i < pattern.size() && pattern[i] == '^') ++i;
    if (i < pattern.size() && pattern[i] == ']') ++i;  // a leading "]" is literal
    while (i < pattern.size() && pattern[i] != ']') {
        if (pattern[i] == '\\') {
            // Skips the escaped character, so "\]" does not close the class. This may step past
            // the end of an unfinished pattern, hence the std::min below.
            i += 2;
        } else if (pattern.substr(i, 2) == "[:") {
            // The "]" of a POSIX name must not close the class: in "[[:alpha:]]" the scan jumps
            // from 1 to 10, the outer "]".
            const std::size_t close = pattern.find(":]", i + 2);
            i = close == std::string_view::npos ? i + 1 : close + 2;
        } else {
            ++i;
        }
    }
    return std::min(i + 1, pattern.size());
}

// `pattern` with \w, \W, \b and \B in terms of Unicode word characters. Inside a character class
// \w stands for its members; a negated \W there is refused, as it has no such form.
Result<std::string> with_unicode_words(std::string_view pattern) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '[') {
            const std::size_t end = class_end(pattern, i);
            for (std::size_t j = i; j < end; ++j) {
                // A backslash with nothing after it inside the class is copied, leaving PCRE2 to
                // judge it.
                if (pattern[j] != '\\' || j + 1 >= end) {
                    out += pattern[j];
                    continue;
                }
                const char escaped = pattern[++j];
                if (escaped == 'W') return fail("\\W inside a character class is not supported");
                if (escaped == 'w') {
                    // kWordSet has no brackets of its own, so it fits among other members and
                    // under a leading "^".
                    out += kWordSet;
                } else {
                    out += '\\';
                    out += escaped;
                }
            }
            i = end;
            continue;
        }
        if (c != '\\' || i + 1 >= pattern.size()) {
            out += c;
            ++i;
            continue;
        }
        const char escaped = pattern[i + 1];
        // The backslash and its character are consumed as a pair. In "\\w", an escaped backslash
        // before a plain w, the w is therefore not taken for \w.
        i += 2;
        switch (escaped) {
            case 'w': out += word_class(false); break;
            case 'W': out += word_class(true); break;
            case 'b': out += word_boundary(false); break;
            case 'B': out += word_boundary(true); break;
            case 'Q': {  // literal text up to \E, as it stands
                // Without this case a \w between \Q and \E, meant literally, would be expanded.
                // With no \E the quote runs to the end of the pattern.
                const std::size_t quote_end = pattern.find("\\E", i);
                const std::size_t stop = quote_end == std::string_view::npos ? pattern.size() : quote_end + 2;
                out += "\\Q";
                out += pattern.substr(i, stop - i);
                i = stop;
                break;
            }
            default: out += '\\'; out += escaped;
        }
    }
    return out;
}

}  // namespace

std::string_view Match::group(std::size_t index) const {
    // pairs_ is the highest group set, plus one. For "(a)|(b)", matching "a" gives 2 pairs, so
    // group 2 is out of range; matching "b" gives 3, with group 1 unset.
    if (index >= pairs_) return {};
    const std::size_t start = ovector_[2 * index];
    const std::size_t end = ovector_[2 * index + 1];
    if (start == PCRE2_UNSET || end < start) return {};
    return subject_.substr(start, end - start);
}

std::string_view Match::group(std::string_view name) const {
    // PCRE2 wants a NUL-terminated name, which a string_view does not promise.
    const std::string terminated(name);
    const int number = pcre2_substring_number_from_name(code_, code_units(terminated));
    // Negative for an unknown name, and also for one that several groups share.
    if (number < 0) return {};
    return group(static_cast<std::size_t>(number));
}

// Defined here so that the header needs only a forward declaration of the PCRE2 type.
void Regex::Free::operator()(pcre2_real_code_8* code) const { pcre2_code_free(code); }

Result<Regex> Regex::compile(std::string_view pattern) {
    std::unique_ptr<pcre2_compile_context, CompileContextFree> context(pcre2_compile_context_create(nullptr));
    if (!context) return fail("Cannot allocate a pattern compile context.");
    // Fixes the newline instead of taking the PCRE2 build's default, as it decides where "."
    // stops.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);

    const Result<std::string> translated = with_unicode_words(pattern);
    if (!translated) return fail("The pattern does not compile: " + translated.error() + ".");
    int error = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_MATCH_INVALID_UTF covers subjects only; the pattern itself must be valid UTF-8.
    // PCRE2_DOLLAR_ENDONLY keeps "$" from matching before a final line feed.
    pcre2_code* code = pcre2_compile(code_units(*translated), translated->size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY, &error,
                                     &offset, context.get());
    if (code == nullptr) {
        return fail("The pattern does not compile at offset " + std::to_string(offset) + ": " + error_text(error) +
                    ".");
    }
    // Without JIT support the interpreter matches instead.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return Regex(code);
}

Regex Regex::compile_fixed(std::string_view pattern) {
    Result<Regex> compiled = compile(pattern);
    if (!compiled) {
        log::error(kPatternLog, "Built-in pattern {} is invalid: {}", pattern, compiled.error());
        std::abort();
    }
    return std::move(*compiled);
}

std::string Regex::replace(std::string_view text, const Appender& append, std::size_t limit) const {
    // Match data is made for each call, so threads that share this Regex do not write to common
    // state.
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    if (!data) {
        log::warn(kPatternLog, "Cannot allocate match data; text left unchanged.");
        return std::string(text);
    }
    std::string out;
    std::size_t copied = 0;  // text before this offset is in `out`
    std::size_t start = 0;
    // Empty until the first replacement, so that an empty match at offset 0 is accepted.
    std::optional<std::size_t> last_end;
    std::size_t count = 0;
    // `start` may equal the size, as a pattern such as "$" still matches there.
    while (start <= text.size() && (limit == 0 || count < limit)) {
        // The whole subject goes in with an offset, not a suffix of it, so that lookbehinds and
        // word boundaries at `start` see the text before it.
        const int rc = pcre2_match(code_.get(), code_units(text), text.size(), start, 0, data.get(), nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (rc < 0) {
            // Replacements made so far stay; the rest of the text is appended unchanged after the
            // loop.
            log::warn(kPatternLog, "Matching stopped at offset {} of {}: {}", start, text.size(), error_text(rc));
            break;
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        const std::size_t match_start = ovector[0];
        const std::size_t match_end = ovector[1];
        // Replacing "x*" by "-" in "axb" gives "-a-b-": the empty matches at 0 and 3 count, while
        // the one at 2, where "x" has just ended, is skipped.
        if (match_start == match_end && last_end == match_end) {
            if (start == text.size()) break;
            // Moves by a whole character so that the next attempt does not begin inside a
            // multi-byte sequence; the minimum of 1 guarantees progress.
            start += std::max<std::size_t>(1, unicode::decode(text, start).length);
            continue;
        }
        out.append(text, copied, match_start - copied);
        append(Match(code_.get(), text, ovector, static_cast<std::size_t>(rc)), out);
        copied = match_end;
        last_end = match_end;
        start = match_end;
        // Skipped empty matches do not get here, so they use up none of `limit`.
        ++count;
    }
    out.append(text, copied);
    return out;
}

std::string Regex::replace_literal(std::string_view text, std::string_view with, std::size_t limit) const {
    return replace(
        text, [with](const Match&, std::string& out) { out += with; }, limit);
}

std::string Regex::replace_template(std::string_view text, std::string_view replacement_template,
                                    std::size_t limit) const {
    return replace(
        text,
        [replacement_template](const Match& match, std::string& out) {
            expand_template(replacement_template, match, out);
        },
        limit);
}

// With group 1 as "x", "$1-$$-$" expands to "x-$-$"; the last "$" has nothing after it and stays.
void expand_template(std::string_view replacement_template, const Match& match, std::string& out) {
    std::string_view rest = replacement_template;
    while (!rest.empty()) {
        const std::size_t dollar = rest.find('$');
        out += rest.substr(0, dollar);
        if (dollar == std::string_view::npos) return;
        rest.remove_prefix(dollar + 1);
        if (!rest.empty() && rest.front() == '$') {
            out += '$';
            rest.remove_prefix(1);
            continue;
        }
        const std::optional<GroupRef> ref = read_group_ref(rest);
        if (!ref) {
            // Only the "$" is consumed, so a later reference still works: "${a$1" keeps "${a" and
            // then inserts group 1.
            out += '$';
            continue;
        }
        if (const std::optional<std::size_t> index = group_index(ref->name)) {
            out += match.group(*index);
        } else {
            out += match.group(ref->name);
        }
        rest.remove_prefix(ref->length);
    }
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        // Letters and digits must stay bare, since a backslash gives many of them a meaning, as in
        // \d.
        if (is_ascii_punct(c)) out += '\\';
        out += c;
    }
    return out;
}

// "a.b" gives "(?i)\ba\.b\b". The two \b are rewritten by with_unicode_words on compilation, while
// a backslash typed in the phrase is itself escaped and starts no escape.
std::string whole_phrase_pattern(std::string_view phrase) { return "(?i)\\b" + escape(phrase) + "\\b"; }

namespace {

struct Cache {
    Mutex mutex;
    // A null value records a pattern that does not compile.
    std::unordered_map<std::string, std::shared_ptr<const Regex>> compiled GUARDED_BY(mutex);
    std::size_t compiles GUARDED_BY(mutex) = 0;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

}  // namespace

std::shared_ptr<const Regex> cached(std::string_view pattern) {
    Cache& c = cache();
    // Held during the compilation too, so that threads asking for the same new pattern compile it
    // once.
    const MutexLock lock(c.mutex);
    const std::string key(pattern);
    if (const auto found = c.compiled.find(key); found != c.compiled.end()) return found->second;
    // Drops only the map's references; callers that hold a shared_ptr keep their Regex.
    if (c.compiled.size() >= kCacheLimit) c.compiled.clear();
    Result<Regex> compiled = Regex::compile(pattern);
    ++c.compiles;
    // The null is stored as well, so a bad pattern is not compiled again at each request.
    auto entry = compiled ? std::make_shared<const Regex>(std::move(*compiled)) : nullptr;
    c.compiled.emplace(key, entry);
    return entry;
}

std::size_t cached_compiles() {
    Cache& c = cache();
    const MutexLock lock(c.mutex);
    return c.compiles;
}

}  // namespace app_lib::pattern
