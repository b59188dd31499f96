// Whole-text decimal numbers.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace app_lib {

// All of `text` as a decimal integer of type T; nothing else around it, no "+", and a "-" only
// for signed T. Nothing when it is empty, malformed or out of T's range.
template <std::integral T>
std::optional<T> parse_decimal(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace app_lib
