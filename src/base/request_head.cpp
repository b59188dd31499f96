/*
 * Checks the pieces of an HTTP/1.x request head and answers with the parsed piece or a Refusal.
 * parse_fields() runs parse_field() over the lines, and single_value() then searches the resulting
 * fields. Names and values are views, not copies, so the text behind the lines must outlive the
 * fields and whatever is taken from them.
 */
#include "base/request_head.h"

#include <fmt/format.h>

#include "base/unicode.h"

namespace app_lib::request_head {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A token character of RFC 9110: a letter, a digit or one of !#$%&'*+-.^_`|~.
bool is_token_char(char c) {
    constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || marks.find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    // Refuses the empty name of a line such as ": x", which the loop below would let through.
    if (text.empty()) return false;
    for (const char c : text) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

tl::unexpected<Refusal> refused(std::string reason) { return tl::unexpected(Refusal{400, std::move(reason)}); }

}  // namespace

std::optional<Refusal> check_version(std::string_view version) {
    constexpr std::string_view name = "HTTP/";
    // The length is tested first, which keeps the fixed indexes 5 to 7 in range: "HTTP/1.1" has 5
    // + 3 characters.
    const bool well_formed = version.size() == name.size() + 3 && version.starts_with(name) && is_digit(version[5]) &&
                             version[6] == '.' && is_digit(version[7]);
    if (!well_formed) return Refusal{400, "The request line is not HTTP/1.x."};
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        return Refusal{505, fmt::format("{} is not served here: send HTTP/1.1.", version)};
    }
    return std::nullopt;
}

tl::expected<Field, Refusal> parse_field(std::string_view line) {
    // The first colon splits the line, so "Host: localhost:80" keeps "localhost:80" as its value.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return refused("A header has no name.");
    const std::string_view name = line.substr(0, colon);
    // The two blank checks come before is_token(), which would refuse such names too but with a
    // less exact reason. front() and back() need a non-empty name.
    if (!name.empty() && is_blank(name.front())) return refused("A header is folded over two lines.");
    if (!name.empty() && is_blank(name.back())) return refused("A header has whitespace before its colon.");
    if (!is_token(name)) return refused("A header's name is not a token.");
    return Field{name, trim_blanks(line.substr(colon + 1))};
}

tl::expected<std::vector<Field>, Refusal> parse_fields(std::span<const std::string_view> lines) {
    std::vector<Field> fields;
    for (const std::string_view line : lines) {
        auto field = parse_field(line);
        if (!field) return tl::unexpected(std::move(field.error()));
        fields.push_back(*field);
    }
    return fields;
}

tl::expected<std::optional<std::string_view>, Refusal> single_value(std::span<const Field> fields,
                                                                    std::string_view name) {
    std::optional<std::string_view> value;
    for (const Field& field : fields) {
        if (!unicode::equal_ignoring_ascii_case(field.name, name)) continue;
        // A repeat is refused even when both values are equal. An empty first value counts as
        // well, since the optional is tested and not its text.
        if (value) return refused(fmt::format("The request has more than one {} header.", name));
        value = field.value;
    }
    return value;
}

}  // namespace app_lib::request_head
