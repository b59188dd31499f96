// JSON output: compact and pretty text, numbers in their shortest form, invalid UTF-8 replaced.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/json.h"
#include "base/json/internal.h"
#include "base/unicode.h"

namespace app_lib::json {

// ---- UTF-8 -------------------------------------------------------------------------------

// Length of the well-formed UTF-8 sequence starting at `i`, or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const unicode::Decoded decoded = unicode::decode(s, i);
    // A length of 1 is shared by ASCII and by bytes that fail to decode, and the high bit tells
    // them apart, since a well-formed sequence starting at 0x80 or above has at least two bytes.
    // The index must lie inside the text.
    const bool invalid = decoded.length == 1 && static_cast<unsigned char>(s[i]) >= 0x80;
    return invalid ? 0 : decoded.length;
}

// Offset of the first byte that is not part of well-formed UTF-8, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) return i;
        i += n;
    }
    return std::nullopt;
}

// ---- Numbers as text ---------------------------------------------------------------------

// The shortest round-trip digits of `v`, laid out without an exponent for 1e-5 <= |v| < 1e16
// and always with a decimal point or an exponent ("1.0", "0.6", "1e-7", "1.5e16").
std::string shortest_text(double v) {
    // NaN and infinity are handled first because their text has no exponent for the parsing below
    // to find.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    // Splits the scientific form into bare digits and an exponent. For 1234.5 the text 1.2345e+03
    // gives digits 12345 and exponent 3, hence length 5, k = -1 and kk = 4.
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e + 1);
    // from_chars does not accept a leading plus sign, so it is removed; a minus sign is
    // understood.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    const int length = static_cast<int>(digits.size());
    const int k = exponent - (length - 1);  // v = digits * 10^k
    const int kk = length + k;              // position of the decimal point
    // Whole numbers: 1e15 has k = 15 and kk = 16, so fifteen zeros and ".0" follow the 1. Zero has
    // k = 0 and kk = 1 and becomes "0.0".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: with kk = 4, 12345 becomes 1234.5.
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // The value is below one, so -kk zeros precede the digits: 0.00012 has digits 12 and kk =
        // -3, which gives three zeros.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // One digit goes before the point, so the exponent is kk - 1: 1.5e16 has kk = 17 and gets
        // exponent 16. A single digit gets no point, as in 1e-7.
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

namespace {

// ---- Writing -----------------------------------------------------------------------------

// Printable ASCII other than the quote and the backslash stands as it is.
bool stands_as_is(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Copies runs of plain characters in one append and stops only at bytes that need a decision.
// Well-formed multibyte sequences are copied unescaped.
void write_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        std::size_t plain = i;
        while (plain < s.size() && stands_as_is(static_cast<unsigned char>(s[plain]))) ++plain;
        out.append(s.substr(i, plain - i));
        if ((i = plain) == s.size()) break;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8_sequence_length(s, i);
            if (n == 0) {
                // Writes U+FFFD and moves on by one byte, so each bad byte gets its own
                // replacement: FF FE yields two.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(s.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
        ++i;
    }
    out += '"';
}

void write_value(std::string& out, const Json& v, int indent, int depth);

// A negative indent means compact output and adds nothing. Otherwise indent 2 at depth 2 gives a
// line break and four spaces.
void newline(std::string& out, int indent, int depth) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
}

void write_value(std::string& out, const Json& v, int indent, int depth) {
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: out += "null"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            // JSON has no NaN or infinity, so null is written in place of the text shortest_text
            // would return.
            out += std::isfinite(d) ? shortest_text(d) : "null";
            break;
        }
        case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
        case Json::value_t::binary: {
            // JSON has no byte type, so the bytes are written as an array of numbers, following
            // the current indentation.
            Json bytes = Json::array();
            for (auto b : v.get_binary()) bytes.push_back(b);
            write_value(out, bytes, indent, depth);
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ',';
                first = false;
                newline(out, indent, depth + 1);
                write_value(out, item, indent, depth + 1);
            }
            // The closing line break is written only after at least one item, so an empty array
            // stays "[]" in pretty output too.
            if (!first) newline(out, indent, depth);
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out += ',';
                first = false;
                newline(out, indent, depth + 1);
                write_string(out, key);
                out += indent < 0 ? ":" : ": ";
                write_value(out, item, indent, depth + 1);
            }
            if (!first) newline(out, indent, depth);
            out += '}';
            break;
        }
    }
}

}  // namespace

std::string to_compact(const Json& value) {
    std::string out;
    write_value(out, value, -1, 0);
    return out;
}

std::string to_pretty(const Json& value) {
    std::string out;
    write_value(out, value, 2, 0);
    return out;
}

// The text stays open, without its closing bracket, until text() is called. The two extra bytes
// reserved are for the final line break and bracket.
PrettyList::PrettyList(std::size_t expected_size) : text_("[") { text_.reserve(expected_size + 2); }

void PrettyList::add(const Json& element) {
    // Records where the separator begins, not the element itself. Adding 1 and then 2 gives
    // offsets 1 and 5, the second being the comma. Writing at depth 1 makes nested lines match
    // to_pretty of a whole array.
    starts_.push_back(text_.size());
    text_ += starts_.size() == 1 ? "\n  " : ",\n  ";
    write_value(text_, element, 2, 1);
}

// Gives the length text() would produce when that many leading elements are dropped, without
// building it. With 1 and 2 added the open text has 10 bytes, so dropping none gives 12 and
// dropping one gives 10 - 5 + 2 = 7.
std::size_t PrettyList::size_without(std::size_t dropped) const {
    if (dropped >= starts_.size()) return 2;  // "[]"
    // Without the dropped ones, "[" is followed by what follows the first kept element's comma.
    return text_.size() - (dropped == 0 ? 0 : starts_[dropped]) + 2;
}

// Consumes the list, as the buffer is edited in place and moved out, so call it last. Erasing
// starts_[dropped] bytes from position 1 ends exactly on the comma and keeps the opening bracket.
std::string PrettyList::text(std::size_t dropped) && {
    if (dropped >= starts_.size()) return "[]";
    if (dropped > 0) text_.erase(1, starts_[dropped]);  // up to the first kept element's comma
    text_ += "\n]";
    return std::move(text_);
}

// Goes through the shortest float text so that 0.1f is stored as the double 0.1 and not as
// 0.10000000149011612, which a direct cast would print. Values that are not finite skip this and
// are later written as null.
Json number(float value) {
    if (!std::isfinite(value)) return Json(static_cast<double>(value));
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    double widened = 0;
    std::from_chars(buf, res.ptr, widened);
    return Json(widened);
}

bool is_valid_utf8(std::string_view text) { return !first_invalid_utf8(text).has_value(); }

}  // namespace app_lib::json
