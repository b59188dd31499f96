// What the writer and the two readers of base/json/ share. For the files of this folder only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace app_lib::json {

// ---- UTF-8 (writer.cpp) ------------------------------------------------------------------

// Length of the well-formed UTF-8 sequence starting at `i`, or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// Offset of the first byte that is not part of well-formed UTF-8, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view s);

// ---- Numbers as text (writer.cpp) --------------------------------------------------------

// The shortest round-trip digits of `v`, laid out without an exponent for 1e-5 <= |v| < 1e16
// and always with a decimal point or an exponent ("1.0", "0.6", "1e-7", "1.5e16").
std::string shortest_text(double v);

// ---- Objects as read (objects.cpp) ------------------------------------------------------

// Builds an object from its members in the order read, in time that grows as n log n with their
// number (the object's own insert searches its keys one by one): a key given again keeps its first
// place and takes the later value.
class ObjectBuilder {
public:
    void add(std::string key, Json value);
    Json finish() &&;

private:
    std::vector<std::pair<std::string, Json>> members_;
    std::map<std::string, std::size_t, std::less<>> index_;
};

// ---- The readers' rules and error texts (rules.cpp) --------------------------------------

inline constexpr std::string_view expected_string = "a string";
inline constexpr std::string_view expected_bool = "a boolean";
inline constexpr std::string_view expected_i64 = "i64";
inline constexpr std::string_view expected_u64 = "u64";
inline constexpr std::string_view expected_seq = "a sequence";
inline constexpr std::string_view expected_unit = "unit";

// A string as it appears in error texts: quoted, with quotes, backslashes and controls escaped.
std::string debug_quoted(std::string_view s);

// A number as read: an unsigned or negative integer, or a floating-point value.
struct Number {
    enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

std::string describe(const Number& n);
// A value as it appears in error texts (value_reader.cpp): "integer `1`", "string \"x\"", "sequence"...
std::string describe(const Json& v);
Error invalid_type(std::string_view unexpected, std::string_view expected);
Error invalid_value(std::string_view unexpected, std::string_view expected);
Decoded<std::int64_t> to_i64(const Number& n);
Decoded<std::uint64_t> to_u64(const Number& n);
Json to_value(const Number& n);
// The index of `name` among `names`, else the "unknown variant" error.
Decoded<std::size_t> find_variant(std::string_view name, std::span<const std::string_view> names);

template <class T>
tl::unexpected<Error> failed(Decoded<T>&& d) {
    return tl::unexpected(std::move(d.error()));
}

}  // namespace app_lib::json
