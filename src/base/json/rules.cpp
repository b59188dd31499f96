// The rules both readers follow: error texts, numbers as read, variants, the plain decoders.
#include <limits>
#include <string>

#include "base/json.h"
#include "base/json/internal.h"

namespace app_lib::json {

// ---- Reader errors -----------------------------------------------------------------------

std::string Error::located_text() const {
    // Errors made by the functions below carry no position; without one the text stands alone.
    if (!at) return text;
    return text + " at line " + std::to_string(at->line) + " column " + std::to_string(at->column);
}

// The empty braces leave the position unset, which lets the text reader's fix() fill it in later.
Error missing_field(std::string_view key) { return {"missing field `" + std::string(key) + "`", {}}; }

Error duplicate_field(std::string_view key) { return {"duplicate field `" + std::string(key) + "`", {}}; }

Error invalid_length(std::size_t length, std::string_view expected) {
    return {"invalid length " + std::to_string(length) + ", expected " + std::string(expected), {}};
}

// A string as it appears in error texts: quoted, with quotes, backslashes and controls escaped.
std::string debug_quoted(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    // Read as unsigned, the bytes of multi-byte UTF-8 are 0x80 or more and are copied unchanged;
    // as signed chars they could be negative and pass for controls.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xF];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// A float keeps its decimal point or exponent through shortest_text(), so 1.0 is told apart from
// integer 1 in the message.
std::string describe(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
        case Number::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
        case Number::Kind::Float: return "floating point `" + shortest_text(n.f) + "`";
    }
    // Reached only if `kind` holds a value outside the enum.
    return {};
}

Error invalid_type(std::string_view unexpected, std::string_view expected) {
    return {"invalid type: " + std::string(unexpected) + ", expected " + std::string(expected), {}};
}

Error invalid_value(std::string_view unexpected, std::string_view expected) {
    return {"invalid value: " + std::string(unexpected) + ", expected " + std::string(expected), {}};
}

Decoded<std::int64_t> to_i64(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Signed: return n.i;
        case Number::Kind::Unsigned:
            // 9223372036854775807 still fits. One more is an integer out of range, hence an
            // invalid value and not an invalid type.
            if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return static_cast<std::int64_t>(n.u);
            }
            return tl::unexpected(invalid_value(describe(n), expected_i64));
        // A float is refused even when it is whole: 1.0 is an invalid type for an integer.
        case Number::Kind::Float: break;
    }
    return tl::unexpected(invalid_type(describe(n), expected_i64));
}

Decoded<std::uint64_t> to_u64(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned: return n.u;
        // The text reader uses Signed only for numbers below zero, so none of them can fit. The
        // kind is still integer, so the error is about the value.
        case Number::Kind::Signed: return tl::unexpected(invalid_value(describe(n), expected_u64));
        case Number::Kind::Float: break;
    }
    return tl::unexpected(invalid_type(describe(n), expected_u64));
}

// Keeps the kind that was read, so 5 is stored as unsigned and -5 as signed, and neither passes
// through a double.
Json to_value(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned: return Json(n.u);
        case Number::Kind::Signed: return Json(n.i);
        case Number::Kind::Float: break;
    }
    return Json(n.f);
}

namespace {

// `name` in backticks, appended (GCC 12 at -O2 warns on "`" + std::string&&).
void append_ticked(std::string& out, std::string_view name) {
    out += '`';
    out += name;
    out += '`';
}

// The wording depends on the number of names: none gives "there are no variants", one "expected
// `a`", two "expected `a` or `b`", and three "expected one of `a`, `b`, `c`".
Error unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    std::string message = "unknown variant ";
    append_ticked(message, name);
    message += ", ";
    if (names.empty()) return {message + "there are no variants", {}};
    message += "expected ";
    if (names.size() == 2) {
        append_ticked(message, names[0]);
        message += " or ";
        append_ticked(message, names[1]);
    } else {
        if (names.size() > 1) message += "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) message += ", ";
            append_ticked(message, names[i]);
        }
    }
    return {message, {}};
}

}  // namespace

// Names are compared byte for byte, so case matters. If a name is listed twice, the first index is
// returned.
Decoded<std::size_t> find_variant(std::string_view name, std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return tl::unexpected(unknown_variant(name, names));
}

// ---- Decoders of the plain types ---------------------------------------------------------

namespace {

// Writes `out` only after a successful read; on failure it keeps its former value and the error is
// passed on.
template <class T>
Decoded<void> assign(Decoded<T>&& read, T& out) {
    if (!read) return failed(std::move(read));
    out = std::move(*read);
    return {};
}

}  // namespace

// Each plain type asks the source for its own kind, so conversions and error positions are the
// source's work.
Decoded<void> Decoder<std::string>::decode(Source& source, std::string& out) { return assign(source.string(), out); }
Decoded<void> Decoder<bool>::decode(Source& source, bool& out) { return assign(source.boolean(), out); }
Decoded<void> Decoder<std::int64_t>::decode(Source& source, std::int64_t& out) { return assign(source.i64(), out); }
Decoded<void> Decoder<std::uint64_t>::decode(Source& source, std::uint64_t& out) { return assign(source.u64(), out); }

}  // namespace app_lib::json
