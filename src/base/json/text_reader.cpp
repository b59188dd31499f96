// The strict reader over JSON text (a pull parser that knows positions), and parse().
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/json.h"
#include "base/json/internal.h"
#include "base/unicode.h"

namespace app_lib::json {
namespace {

// Also used when the text ends inside a keyword, inside a number, or after a comma.
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view invalid_escape = "invalid escape";

// Line (from 1) and column of the byte before offset `i`: the column counts the bytes of the
// line up to offset `i`, so it is 0 right after a line feed.
Position position_in(std::string_view text, std::size_t i) {
    const std::string_view before = text.substr(0, i);
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    const auto lines = std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
    return {static_cast<std::size_t>(lines) + 1, i - line_start};
}

// A pull parser over UTF-8 text. Positions are those of the last byte consumed (an error found
// by looking ahead points at the byte looked at); lines and columns count from 1, bytes.
class TextSource final : public Source {
public:
    // Only a view is kept, so the text must outlive the reader.
    explicit TextSource(std::string_view text) : text_(text) {}

    Decoded<std::string> string() override {
        auto peek = whitespace();
        if (!peek) return tl::unexpected(peek_error(eof_value));
        if (*peek != '"') return tl::unexpected(peek_invalid_type(expected_string));
        // str() expects the opening quote to be consumed already.
        eat();
        return fixed(str());
    }

    Decoded<bool> boolean() override {
        auto peek = whitespace();
        if (!peek) return tl::unexpected(peek_error(eof_value));
        // The first letter commits to a keyword, so "trux" is a syntax error and not a wrong type.
        if (*peek == 't' || *peek == 'f') {
            auto word = keyword();
            if (!word) return failed(std::move(word));
            // `peek` is a copy of the first byte, so it still tells true from false after
            // keyword() has moved on.
            return *peek == 't';
        }
        return tl::unexpected(peek_invalid_type(expected_bool));
    }

    Decoded<std::int64_t> i64() override { return integer(expected_i64, to_i64); }
    Decoded<std::uint64_t> u64() override { return integer(expected_u64, to_u64); }

    // Gives false without consuming anything but whitespace when the value does not start with n,
    // even at the end of the text, so the caller can then read the value as another type. After an
    // n, the whole word must follow.
    Decoded<bool> null() override {
        if (whitespace() != 'n') return false;
        auto word = keyword();
        if (!word) return failed(std::move(word));
        return true;
    }

    Decoded<void> skip() override;

    // Accepts a variant either as "name" or as {"name": null}, and returns the index of the name
    // in both forms.
    Decoded<std::size_t> variant(std::span<const std::string_view> names) override {
        auto peek = whitespace();
        if (!peek) return tl::unexpected(peek_error(eof_value));
        if (*peek == '"') return variant_name(names);
        if (*peek != '{') return tl::unexpected(peek_error(expected_value));
        // The object form uses one nesting level like enter(), but needs no frame because it holds
        // exactly one entry.
        if (--depth_ == 0) return tl::unexpected(peek_error("recursion limit exceeded"));
        eat();
        auto index = variant_name(names);
        if (!index) return index;
        auto colon = begin_value();
        if (!colon) return failed(std::move(colon));
        auto unit = unit_value();
        if (!unit) return failed(std::move(unit));
        ++depth_;
        auto close = whitespace();
        if (close == '}') {
            eat();
            return index;
        }
        // Anything but the closing brace is refused here, a comma with a second entry included.
        return tl::unexpected(error(close ? expected_value : eof_object));
    }

    // Records may be written as an array or an object; the returned shape tells the caller which.
    // A successful call pushes a frame, which end() must pop.
    Decoded<Shape> begin_record(std::string_view expected) override {
        auto peek = whitespace();
        if (!peek) return tl::unexpected(peek_error(eof_value));
        if (*peek == '[') return enter(Shape::Seq);
        if (*peek == '{') return enter(Shape::Map);
        return tl::unexpected(peek_invalid_type(expected));
    }

    Decoded<void> begin_list() override {
        auto peek = whitespace();
        if (!peek) return tl::unexpected(peek_error(eof_value));
        if (*peek != '[') return tl::unexpected(peek_invalid_type(expected_seq));
        auto entered = enter(Shape::Seq);
        if (!entered) return failed(std::move(entered));
        return {};
    }

    // Gives an empty optional when the object closes here, leaving the brace for end(). After a
    // key, the caller must call begin_value() before reading the value.
    Decoded<std::optional<std::string>> next_key() override {
        auto entry = next_entry('}', "expected `,` or `}`", eof_object);
        if (!entry) return failed(std::move(entry));
        if (!*entry) return std::optional<std::string>{};
        if (**entry != '"') return tl::unexpected(peek_error("key must be a string"));
        eat();
        auto key = str();
        if (!key) return failed(std::move(key));
        return std::optional<std::string>{std::move(*key)};
    }

    Decoded<void> begin_value() override {
        auto peek = whitespace();
        if (peek == ':') {
            eat();
            return {};
        }
        return tl::unexpected(peek_error(peek ? "expected `:`" : eof_object));
    }

    // True means that an element starts at the current byte, which is left unread; false leaves
    // the bracket for end().
    Decoded<bool> next_element() override {
        auto entry = next_entry(']', "expected `,` or `]`", eof_list);
        if (!entry) return failed(std::move(entry));
        return entry->has_value();
    }

    // Must be called once for each successful begin, even when the content failed, to restore the
    // frame stack and the depth.
    Decoded<void> end(Decoded<void> content) override {
        const Shape shape = frames_.back().shape;
        frames_.pop_back();
        ++depth_;
        auto closed = shape == Shape::Map ? close_map() : close_seq();
        // The content's error wins over a closing error. Since closing was tried first, an error
        // without a position, such as a missing field, is placed after the closing bracket when
        // there is one.
        if (!content) return tl::unexpected(fix(std::move(content.error())));
        return closed;
    }

    // A general value, as json::parse gives it.
    Decoded<Json> any();

    // Only whitespace may follow the document.
    Decoded<void> finish() {
        // whitespace() gives the next byte that is not blank, so any byte at all here is one too
        // many.
        if (whitespace()) return tl::unexpected(peek_error("trailing characters"));
        return {};
    }

    // Gives an error found outside the parser (a record's own) the current position.
    Error fix(Error e) const {
        // An existing position is kept, so an outer level can't overwrite the more exact place set
        // by an inner one.
        if (!e.at) e.at = position(index_);
        return e;
    }

private:
    struct Frame {
        Shape shape;
        // True until the first entry is reached, which is the one entry that needs no comma before
        // it.
        bool first = true;
    };

    // An empty optional stands for the end of the text, which keeps it distinct from a zero byte
    // in the text.
    std::optional<unsigned char> peek() const {
        if (index_ == text_.size()) return std::nullopt;
        return static_cast<unsigned char>(text_[index_]);
    }
    unsigned char peek_or_null() const { return peek().value_or(0); }
    void eat() { ++index_; }
    std::optional<unsigned char> next() {
        auto c = peek();
        if (c) ++index_;
        return c;
    }

    std::optional<unsigned char> whitespace() {
        for (;;) {
            auto c = peek();
            // An empty optional differs from all four characters, so the end of the text leaves
            // the loop too.
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
            eat();
        }
    }

    Position position(std::size_t i) const { return position_in(text_, i); }

    Error error(std::string_view message) const { return {std::string(message), position(index_)}; }
    // Points at the byte looked at, held to the last byte at the end of the text. In "[1 x", with
    // x still unread, this gives column 4 where error() gives 3.
    Error peek_error(std::string_view message) const {
        return {std::string(message), position(std::min(text_.size(), index_ + 1))};
    }

    // Passes a good result through, and gives an error its position if it has none.
    template <class T>
    Decoded<T> fixed(Decoded<T>&& d) const {
        if (!d) return tl::unexpected(fix(std::move(d.error())));
        return std::move(d);
    }

    // Consumes the word "null", "true" or "false" that starts at the current byte.
    Decoded<void> keyword() {
        // The caller must have seen n, t or f; any byte other than n or t is taken as the start of
        // false.
        const unsigned char c = peek_or_null();
        eat();
        return ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse");
    }

    Decoded<void> ident(std::string_view rest) {
        for (char expected : rest) {
            // The byte is consumed before it is compared, so the error points at the one that
            // differs: "nulx" fails at column 4.
            auto c = next();
            if (!c) return tl::unexpected(error(eof_value));
            if (*c != static_cast<unsigned char>(expected)) return tl::unexpected(error("expected ident"));
        }
        return {};
    }

    // Steps over the separator to the next entry of the innermost object or array: gives the
    // byte that starts the entry, or nothing when the container closes here.
    Decoded<std::optional<unsigned char>> next_entry(unsigned char close, std::string_view expected_separator,
                                                     std::string_view eof) {
        auto peek = whitespace();
        bool& first = frames_.back().first;
        // Tested before the comma, so an empty container ends at once. The closing byte is not
        // consumed.
        if (peek == close) return std::optional<unsigned char>{};
        if (!peek) return tl::unexpected(peek_error(eof));
        // A comma before the first entry is not stepped over. It is returned as the entry's first
        // byte, and the caller refuses it as a value or a key.
        if (peek == ',' && !first) {
            eat();
            peek = whitespace();
        } else if (!first) {
            return tl::unexpected(peek_error(expected_separator));
        }
        first = false;
        // A close before the first entry has returned above, so this one can only follow a comma,
        // as in [1,].
        if (peek == close) return tl::unexpected(peek_error("trailing comma"));
        if (!peek) return tl::unexpected(peek_error(eof_value));
        return peek;
    }

    // Nothing is consumed or pushed on failure, and the level is given back, so end() must not be
    // called then. As the counter starts at max_depth and may not reach 0, at most max_depth - 1
    // levels can be open.
    Decoded<Shape> enter(Shape shape) {
        if (--depth_ == 0) {
            ++depth_;
            return tl::unexpected(peek_error("recursion limit exceeded"));
        }
        eat();
        frames_.push_back(Frame{shape});
        return shape;
    }

    // After next_key() has found the end, the brace is next. The other cases arise when the
    // content stopped earlier.
    Decoded<void> close_map() {
        auto peek = whitespace();
        if (peek == '}') {
            eat();
            return {};
        }
        if (peek == ',') return tl::unexpected(peek_error("trailing comma"));
        return tl::unexpected(peek_error(peek ? "trailing characters" : eof_object));
    }

    Decoded<void> close_seq() {
        auto peek = whitespace();
        if (peek == ']') {
            eat();
            return {};
        }
        // The comma is stepped over to see what follows, so the error points past it: a bracket
        // there means a trailing comma, and anything else means elements that were not read.
        if (peek == ',') {
            eat();
            return tl::unexpected(peek_error(whitespace() == ']' ? "trailing comma" : "trailing characters"));
        }
        return tl::unexpected(peek_error(peek ? "trailing characters" : eof_list));
    }

    template <class T>
    Decoded<T> integer(std::string_view expected, Decoded<T> (*convert)(const Number&)) {
        auto peek = whitespace();
        if (!peek) return tl::unexpected(peek_error(eof_value));
        // Only a value that can't be a number is described by type here. A malformed number is
        // reported by number() as a syntax error.
        if (*peek != '-' && (*peek < '0' || *peek > '9')) return tl::unexpected(peek_invalid_type(expected));
        auto n = number(false);
        if (!n) return failed(std::move(n));
        // The number is consumed by now, so a conversion error lies at its last byte: 1.5 read as
        // i64 is an invalid type at column 3.
        return fixed(convert(*n));
    }

    Decoded<void> unit_value() {
        auto peek = whitespace();
        if (!peek) return tl::unexpected(peek_error(eof_value));
        if (*peek != 'n') return tl::unexpected(peek_invalid_type(expected_unit));
        return keyword();
    }

    Decoded<std::size_t> variant_name(std::span<const std::string_view> names) {
        // Needed for the object form, where the key has not been looked at yet; at the end of the
        // text this gives "expected value".
        if (whitespace() != '"') return tl::unexpected(peek_invalid_type("variant identifier"));
        eat();
        auto name = str();
        if (!name) return failed(std::move(name));
        // An unknown name is reported at its closing quote, since str() has consumed it.
        return fixed(find_variant(*name, names));
    }

    // The value at hand described for an invalid-type error (consuming it when it is a scalar),
    // or the syntax error found while reading it.
    Error peek_invalid_type(std::string_view expected) {
        std::string unexpected;
        switch (peek_or_null()) {
            case 'n':
            case 't':
            case 'f': {
                const unsigned char c = peek_or_null();
                auto word = keyword();
                // A broken word is returned as its own syntax error, which takes precedence over
                // the wrong type.
                if (!word) return word.error();
                unexpected = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
                break;
            }
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': {
                auto n = number(false);
                if (!n) return n.error();
                unexpected = describe(*n);
                break;
            }
            case '"': {
                eat();
                auto s = str();
                if (!s) return s.error();
                unexpected = "string " + debug_quoted(*s);
                break;
            }
            // Arrays and objects are named without being read, so the position stays at the byte
            // before the bracket, while a scalar's is at its last byte.
            case '[': unexpected = "sequence"; break;
            case '{': unexpected = "map"; break;
            // The end of the text arrives here too, as peek_or_null() turns it into 0.
            default: return peek_error(expected_value);
        }
        return fix(invalid_type(unexpected, expected));
    }

    // A number starting at the current byte ('-' or a digit). When `skipping`, its value is not
    // needed: no range check, and a number cut short by the end reads as an invalid number.
    Decoded<Number> number(bool skipping);

    // A string's content after its opening quote, escapes decoded; the closing quote consumed.
    Decoded<std::string> str();
    Decoded<std::uint16_t> hex_escape();
    Decoded<void> escape(std::string& out);

    std::string_view text_;
    // Offset of the next unread byte. It must not pass the text's size, because peek() tests only
    // for equality; eat() therefore needs a byte to be there.
    std::size_t index_ = 0;
    // Levels left, counting down; enter() and variant() take one, and end() or the end of a
    // variant object gives it back.
    int depth_ = max_depth;
    // The containers opened by enter(), innermost last. next_entry() and end() use the last one,
    // so they need at least one to be open.
    std::vector<Frame> frames_;
};

// Whether a well-formed number literal that a double cannot hold is too large (not too small).
bool too_large(std::string_view literal) {
    const std::size_t e = std::min(literal.find_first_of("eE"), literal.size());
    const std::string_view mantissa = literal.substr(0, e);
    const std::size_t first_digit = mantissa.find_first_of("123456789");
    // With only zeros as digits, the value is zero whatever the exponent, so it can't be too
    // large.
    if (first_digit == std::string_view::npos) return false;
    // Without a point, the integer part ends where the mantissa does. 123.4 gives a magnitude of
    // 3, and 0.001 gives -2.
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    // Decimal exponent of the first significant digit, plus one.
    long long magnitude = first_digit < point ? static_cast<long long>(point - first_digit)
                                              : -static_cast<long long>(first_digit - point - 1);
    if (e < literal.size()) {
        std::string_view exp_text = literal.substr(e + 1);
        const bool negative_exp = exp_text.front() == '-';
        // from_chars() takes no plus sign, and the minus is held in negative_exp, so only digits
        // remain.
        if (exp_text.front() == '+' || negative_exp) exp_text.remove_prefix(1);
        long long exponent = 0;
        if (std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent).ec != std::errc{}) {
            // The exponent does not fit a long long, so its sign alone decides.
            return !negative_exp;
        }
        // magnitude + exponent > 0, without overflowing (|magnitude| is bounded by the text's length).
        return negative_exp ? exponent < magnitude : exponent > -magnitude;
    }
    // Without an exponent, digits before the point mean a huge number, and a long run of zeros
    // after it means a tiny one.
    return magnitude > 0;
}

// One pass over the literal's grammar (sign, digits, fraction, exponent), with the error text and
// position of each way it can go wrong; kept whole so that the grammar reads in order.
Decoded<Number> TextSource::number(bool skipping) {
    const std::size_t start = index_;
    const bool negative = peek() == '-';
    if (negative) eat();
    auto digit = [](std::optional<unsigned char> c) { return c && *c >= '0' && *c <= '9'; };
    // A number cut off by the end of the text points at the last byte read; only the message
    // depends on `skipping`.
    auto cut_short = [&]() -> Error { return error(skipping ? invalid_number : eof_value); };

    auto first = next();
    if (!first) return tl::unexpected(cut_short());
    if (*first == '0') {
        // A leading zero must stand alone: 01 is refused, with the error at the 1.
        if (digit(peek())) return tl::unexpected(peek_error(invalid_number));
    } else if (digit(first)) {
        while (digit(peek())) eat();
    } else {
        return tl::unexpected(error(invalid_number));
    }
    // Marks the end of the integer digits, before a fraction or an exponent moves index_ on.
    const std::size_t int_end = index_;
    bool is_float = false;
    if (peek() == '.') {
        is_float = true;
        eat();
        if (!digit(peek())) {
            // "1." at the end of the text is an unfinished value, while "1.x" is an invalid
            // number.
            return tl::unexpected(peek_error(peek() || skipping ? invalid_number : eof_value));
        }
        while (digit(peek())) eat();
    }
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        eat();
        if (peek() == '+' || peek() == '-') eat();
        auto c = next();
        if (!c) return tl::unexpected(cut_short());
        if (!digit(c)) return tl::unexpected(error(invalid_number));
        while (digit(peek())) eat();
    }
    Number n;
    // The result is a default Number with no meaning; a skipping caller may use only its success.
    if (skipping) return n;

    const std::string_view digits = text_.substr(negative ? start + 1 : start, int_end - start - (negative ? 1 : 0));
    std::uint64_t magnitude = 0;
    if (!is_float) {
        auto res = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        // An integer beyond 64 bits is read as a double instead: 18446744073709551616 becomes a
        // float and not an error.
        is_float = res.ec != std::errc{};
    }
    if (!is_float) {
        if (!negative) {
            n.u = magnitude;
            return n;
        }
        // Negative integers down to -9223372036854775808 stay integers. -0 falls through to become
        // the double -0.0, as an integer has no negative zero, and anything lower also becomes a
        // double.
        if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
            n.kind = Number::Kind::Signed;
            // The subtraction wraps in unsigned arithmetic, so even 2^63, which has no positive
            // signed form, converts to the right value.
            n.i = static_cast<std::int64_t>(0 - magnitude);
            return n;
        }
    }
    n.kind = Number::Kind::Float;
    const std::string_view literal = text_.substr(start, index_ - start);
    auto res = std::from_chars(literal.data(), literal.data() + literal.size(), n.f);
    // On this error from_chars() leaves n.f unchanged and does not say which way the range was
    // missed. 1e400 is refused, while 1e-400 is rounded to zero with its sign kept.
    if (res.ec == std::errc::result_out_of_range) {
        if (too_large(literal)) return tl::unexpected(error("number out of range"));
        n.f = negative ? -0.0 : 0.0;
    }
    return n;
}

Decoded<std::uint16_t> TextSource::hex_escape() {
    if (text_.size() - index_ < 4) {
        // Moving to the end places the error at the last byte of the text.
        index_ = text_.size();
        return tl::unexpected(error(eof_string));
    }
    std::uint16_t value = 0;
    const std::string_view hex = text_.substr(index_, 4);
    // All four digits are consumed before they are checked, so an invalid one is reported at the
    // position of the fourth.
    index_ += 4;
    for (char c : hex) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return tl::unexpected(error(invalid_escape));
        // Four hex digits fill exactly 16 bits. For 20AC the value goes 2, 32, 522, 8364.
        value = static_cast<std::uint16_t>(value * 16 + d);
    }
    return value;
}

// Called with the backslash already consumed; appends the decoded character to `out`.
Decoded<void> TextSource::escape(std::string& out) {
    auto c = next();
    if (!c) return tl::unexpected(error(eof_string));
    switch (*c) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default: return tl::unexpected(error(invalid_escape));
    }
    auto high = hex_escape();
    if (!high) return failed(std::move(high));
    // A low surrogate has no meaning without a high one before it.
    if (*high >= 0xDC00 && *high <= 0xDFFF) return tl::unexpected(error("lone leading surrogate in hex escape"));
    // Outside the high surrogates, one escape is a whole code point.
    if (*high < 0xD800 || *high > 0xDBFF) {
        unicode::encode(*high, out);
        return {};
    }
    for (char expected : std::string_view("\\u")) {
        auto p = peek();
        if (!p) return tl::unexpected(error(eof_string));
        eat();
        if (*p != static_cast<unsigned char>(expected)) return tl::unexpected(error("unexpected end of hex escape"));
    }
    auto low = hex_escape();
    if (!low) return failed(std::move(low));
    if (*low < 0xDC00 || *low > 0xDFFF) return tl::unexpected(error("lone leading surrogate in hex escape"));
    unicode::encode(0x10000 + ((static_cast<char32_t>(*high - 0xD800) << 10) | (*low - 0xDC00)), out);
    return {};
}

Decoded<std::string> TextSource::str() {
    std::string out;
    for (;;) {
        std::size_t run = index_;
        // Plain bytes are taken as one run and appended together. Multi-byte UTF-8 passes
        // unexamined, because read_document() has checked the whole text before.
        while (run < text_.size()) {
            const unsigned char c = static_cast<unsigned char>(text_[run]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++run;
        }
        out.append(text_.substr(index_, run - index_));
        index_ = run;
        // The run ended at a quote, a backslash, a control byte or the end of the text; this
        // consumes that byte.
        auto c = next();
        if (!c) return tl::unexpected(error(eof_string));
        if (*c == '"') return out;
        // A raw line feed is refused as well. As it is already consumed, the error is at column 0
        // of the next line.
        if (*c != '\\')
            return tl::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
        auto escaped = escape(out);
        if (!escaped) return failed(std::move(escaped));
    }
}

// Passes over one value without building it; nesting is tracked with a stack of open brackets.
// One loop with a case per token, kept whole so that it reads beside any() below.
Decoded<void> TextSource::skip() {
    // Holds the opening brackets in place of frames and recursion, so depth_ neither changes nor
    // limits the nesting here.
    std::vector<unsigned char> open;
    for (;;) {
        auto peek = whitespace();
        if (!peek) return tl::unexpected(peek_error(eof_value));
        bool opened = false;
        switch (*peek) {
            case 'n':
            case 't':
            case 'f':
                if (auto word = keyword(); !word) return word;
                break;
            case '"': {
                eat();
                auto s = str();
                if (!s) return failed(std::move(s));
                break;
            }
            case '[':
            case '{':
                open.push_back(*peek);
                eat();
                opened = true;
                break;
            default: {
                if (*peek != '-' && (*peek < '0' || *peek > '9')) return tl::unexpected(peek_error(expected_value));
                // With range checks off, 1e400 can be skipped although reading it would fail.
                auto n = number(true);
                if (!n) return failed(std::move(n));
            }
        }
        // After a value (or an opening bracket): close what ends here, then find the next value.
        bool accept_comma = !opened;
        for (;;) {
            // With nothing open the value is complete, and what follows it is left to the caller.
            if (open.empty()) return {};
            const unsigned char frame = open.back();
            auto c = whitespace();
            if (!c) return tl::unexpected(peek_error(frame == '[' ? eof_list : eof_object));
            // The comma leads back to the outer loop, which demands another value or key, so [1,]
            // fails there.
            if (*c == ',' && accept_comma) {
                eat();
                break;
            }
            if ((*c == ']' && frame == '[') || (*c == '}' && frame == '{')) {
                eat();
                open.pop_back();
                // The container just closed is itself a finished value, so a comma may follow it.
                accept_comma = true;
                continue;
            }
            if (accept_comma) {
                return tl::unexpected(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
            }
            // Reached only right after an opening bracket, when the first entry starts here.
            break;
        }
        // Inside an object, the key and its colon are passed here, so that the outer loop always
        // starts at a value. The stack can't be empty, as the inner loop returns in that case.
        if (open.back() == '{') {
            auto c = whitespace();
            if (c != '"') return tl::unexpected(peek_error(c ? "key must be a string" : eof_object));
            eat();
            auto key = str();
            if (!key) return failed(std::move(key));
            c = whitespace();
            if (c != ':') return tl::unexpected(peek_error(c ? "expected `:`" : eof_object));
            eat();
        }
    }
}

// One case per kind of value, side by side (arrays and objects recurse, as deep as enter() allows);
// longer than most functions for that.
Decoded<Json> TextSource::any() {
    auto peek = whitespace();
    if (!peek) return tl::unexpected(peek_error(eof_value));
    switch (*peek) {
        case 'n':
        case 't':
        case 'f': {
            auto word = keyword();
            if (!word) return failed(std::move(word));
            return *peek == 'n' ? Json(nullptr) : Json(*peek == 't');
        }
        case '"': {
            eat();
            auto s = str();
            if (!s) return failed(std::move(s));
            return Json(std::move(*s));
        }
        case '[': {
            auto entered = enter(Shape::Seq);
            if (!entered) return failed(std::move(entered));
            Json array = Json::array();
            // The loop runs in a lambda so that its error is held as a value and end() still runs
            // to pop the frame.
            auto content = [&]() -> Decoded<void> {
                for (;;) {
                    auto more = next_element();
                    if (!more) return failed(std::move(more));
                    if (!*more) return {};
                    auto item = any();
                    if (!item) return failed(std::move(item));
                    array.push_back(std::move(*item));
                }
            }();
            auto closed = end(std::move(content));
            if (!closed) return failed(std::move(closed));
            return array;
        }
        case '{': {
            auto entered = enter(Shape::Map);
            if (!entered) return failed(std::move(entered));
            // A repeated key is accepted here: it keeps its first place and takes its last value.
            ObjectBuilder object;
            auto content = [&]() -> Decoded<void> {
                for (;;) {
                    auto key = next_key();
                    if (!key) return failed(std::move(key));
                    if (!*key) return {};
                    // The colon must be consumed before any() is called, which would refuse it as
                    // a value.
                    auto colon = begin_value();
                    if (!colon) return colon;
                    auto item = any();
                    if (!item) return failed(std::move(item));
                    object.add(std::move(**key), std::move(*item));
                }
            }();
            auto closed = end(std::move(content));
            if (!closed) return failed(std::move(closed));
            return std::move(object).finish();
        }
        default:
            if (*peek == '-' || (*peek >= '0' && *peek <= '9')) {
                auto n = number(false);
                if (!n) return failed(std::move(n));
                // Integers keep their 64-bit kind in the result; only floats become doubles.
                return to_value(*n);
            }
            return tl::unexpected(peek_error(expected_value));
    }
}

// Runs `read` over the whole of `text`: valid UTF-8, one document, only whitespace after it.
template <class Read>
Status read_document(std::string_view text, Read&& read) {
    // Checked over the whole text before parsing, so an invalid byte is reported even when a
    // syntax error comes earlier. Adding 1 makes the position that of the bad byte itself.
    if (auto bad = first_invalid_utf8(text)) {
        return fail(Error{"invalid unicode code point", position_in(text, *bad + 1)}.located_text());
    }
    TextSource source(text);
    auto done = read(source);
    // An error made by a decoder may have no position yet; it gets the place where reading
    // stopped.
    if (!done) return fail(source.fix(std::move(done.error())).located_text());
    // Runs only after a successful read, so trailing characters never hide an earlier error.
    auto finished = source.finish();
    if (!finished) return fail(finished.error().located_text());
    return {};
}

}  // namespace

// The value is returned only when the whole document is good; characters after it discard a value
// already read.
Result<Json> parse(std::string_view text) {
    Json value;
    auto status = read_document(text, [&value](TextSource& source) -> Decoded<void> {
        auto read = source.any();
        if (!read) return failed(std::move(read));
        value = std::move(*read);
        return {};
    });
    if (!status) return fail(std::move(status.error()));
    return value;
}

namespace detail {

// The caller's function drives the source directly. It must consume the whole value, or the rest
// is reported as trailing characters.
Status decode_text(std::string_view text, const DecodeFn& decode) {
    return read_document(text, [&decode](TextSource& source) { return decode(source); });
}

}  // namespace detail

}  // namespace app_lib::json
