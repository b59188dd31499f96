// What RFC 9112 has a server refuse in the head of an HTTP/1.x request, for our loopback servers:
// an unknown version, a malformed field line, a field that takes one value given twice.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace app_lib::request_head {

// A refused request: its status and the reason sent with it.
struct Refusal {
    int status = 400;
    std::string reason;
};

// "HTTP/1.0" and "HTTP/1.1" are served; another well-formed version ("HTTP/1.9", "HTTP/2.0") is
// refused with 505, anything else ("HTTP/1.1junk", "http/1.1", none) with 400.
std::optional<Refusal> check_version(std::string_view version);

struct Field {
    std::string_view name;
    std::string_view value;  // without the blanks and tabs around it
};

// A field line "name: value" (without its line end). 400 for a line without a colon, a name that
// is not a token: whitespace before the colon, or a folded line (one that starts with whitespace).
tl::expected<Field, Refusal> parse_field(std::string_view line);

// Each of a head's field lines (after its request line) parsed, or the first one's refusal.
tl::expected<std::vector<Field>, Refusal> parse_fields(std::span<const std::string_view> lines);

// The value of the field `name` (in any letter case): none when absent, 400 when given twice.
tl::expected<std::optional<std::string_view>, Refusal> single_value(std::span<const Field> fields,
                                                                    std::string_view name);

}  // namespace app_lib::request_head
