// RFC 3339 date-time text: the program's UTC form and parsing of any offset.
#pragma once

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::rfc3339 {

// An instant at nanosecond precision, over a wider range than the system clock's time points.
struct Instant {
    std::chrono::sys_seconds seconds;
    std::chrono::nanoseconds fraction{0};  // 0 <= fraction < 1 s

    static Instant from(std::chrono::system_clock::time_point t);
    // clang-tidy 14 takes the defaulted comparison's 0 for a null pointer.
    auto operator<=>(const Instant&) const = default;  // NOLINT(modernize-use-nullptr)
};

// "2026-12-15T03:04:05.120+00:00": UTC, "+00:00" (never "Z"), and 0, 3, 6 or 9 fractional
// digits, as few as represent the fraction exactly.
std::string format_utc(std::chrono::system_clock::time_point t);
// The same; no value when the year falls outside 0000..9999.
std::optional<std::string> format_utc(const Instant& t);

// Reads "YYYY-MM-DD(T|t| )hh:mm:ss[.fraction](Z|z|+hh:mm|-hh:mm)"; digits of the fraction
// past the ninth are ignored, a leap second 60 counts as the next second.
std::optional<Instant> parse(std::string_view text);

}  // namespace app_lib::rfc3339
