/*
 * Converts between name/value pairs and form-encoded text, and spots names given more than once.
 * Both directions work byte by byte, and parse() repairs invalid UTF-8 only after the escapes are
 * decoded, since one character may span several of them. Order and duplicates are kept both ways,
 * which is what lets repeated_name() find repeats in parsed pairs.
 */
#include "base/form.h"

#include <algorithm>

#include "base/unicode.h"

namespace app_lib::form {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a character that is no hex digit; form_decode() tests for it before using the
    // value.
    return -1;
}

// "+" as space, then percent escapes as bytes (a malformed escape stays as it is), then UTF-8.
std::string form_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // "%4a" gives 4 * 16 + 10 = 74, the letter "J". The index then skips both digits, so a
            // decoded "%" or "+" isn't interpreted a second time.
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return unicode::utf8_lossy(bytes);
}

void form_encode_into(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const char ch : text) {
        // char may be signed; without the cast, a byte from 0x80 up could become a negative index
        // into the digits.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // The byte 0xE9 splits into 14 and 9 and is written as "%E9".
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
    }
}

}  // namespace

std::string serialize(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Each pair writes at least "=", so the output is empty only before the first pair, even
        // when names and values are empty.
        if (!out.empty()) out += '&';
        form_encode_into(out, name);
        out += '=';
        form_encode_into(out, value);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        const std::string_view name = piece.substr(0, eq);
        // Only the first "=" separates: "a=b=c" gives the name "a" and the value "b=c".
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        pairs.emplace_back(form_decode(name), form_decode(value));
    }
    return pairs;
}

std::optional<std::string_view> repeated_name(const std::vector<std::pair<std::string, std::string>>& pairs,
                                              std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names) {
        const auto given =
            std::count_if(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == name; });
        if (given > 1) return name;
    }
    return std::nullopt;
}

}  // namespace app_lib::form
