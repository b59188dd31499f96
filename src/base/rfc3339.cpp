/*
 * Converts between RFC 3339 text and an Instant, which holds whole UTC seconds and a nanosecond
 * fraction. parse() moves one position through the text from left to right: the read helpers
 * consume their piece or fail, and the first failure ends the parse without a value. Formatting
 * writes the offset as +00:00, so the offset a text came with is not kept.
 */
#include "base/rfc3339.h"

#include <fmt/format.h>

namespace app_lib::rfc3339 {
namespace chr = std::chrono;

namespace {

constexpr int min_year = 0;
constexpr int max_year = 9999;

// Picks the shortest of 0, 3, 6 or 9 digits that loses nothing: 500'000'000 ns gives ".500", 1'500
// ns gives ".000001500".
std::string fraction_text(chr::nanoseconds fraction) {
    const auto ns = fraction.count();
    if (ns == 0) return "";
    if (ns % 1'000'000 == 0) return fmt::format(".{:03}", ns / 1'000'000);
    if (ns % 1'000 == 0) return fmt::format(".{:06}", ns / 1'000);
    return fmt::format(".{:09}", ns);
}

// Reads exactly `count` digits at `pos`, advancing it.
std::optional<int> read_digits(std::string_view text, std::size_t& pos, std::size_t count) {
    // `pos` moves only after all the digits have been read, so a failure leaves it where it was.
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return value;
}

// `allowed` is a set of characters, of which one is consumed.
bool read_char(std::string_view text, std::size_t& pos, std::string_view allowed) {
    if (pos >= text.size() || allowed.find(text[pos]) == std::string_view::npos) return false;
    ++pos;
    return true;
}

// A missing dot means a zero fraction, but a dot without a digit after it is an error.
std::optional<chr::nanoseconds> read_fraction(std::string_view text, std::size_t& pos) {
    if (!read_char(text, pos, ".")) return chr::nanoseconds{0};
    const std::size_t start = pos;
    std::int64_t ns = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        // Digits past the ninth are consumed but dropped, which truncates the value and keeps `ns`
        // from overflowing.
        if (pos - start < 9) ns = ns * 10 + (text[pos] - '0');
    }
    if (pos == start) return std::nullopt;
    // Scales short fractions to nanoseconds: ".25" reads as 25 and seven more steps make it
    // 250'000'000.
    for (std::size_t digits = pos - start; digits < 9; ++digits) ns *= 10;
    return chr::nanoseconds{ns};
}

// The offset east of UTC.
std::optional<chr::seconds> read_offset(std::string_view text, std::size_t& pos) {
    if (read_char(text, pos, "Zz")) return chr::seconds{0};
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
    const int sign = text[pos++] == '-' ? -1 : 1;
    const auto h = read_digits(text, pos, 2);
    if (!h || *h > 23 || !read_char(text, pos, ":")) return std::nullopt;
    const auto m = read_digits(text, pos, 2);
    if (!m || *m > 59) return std::nullopt;
    // The sign covers the minutes too: "-05:30" gives -19'800 seconds.
    return chr::seconds{sign * (*h * 3600 + *m * 60)};
}

}  // namespace

Instant Instant::from(chr::system_clock::time_point t) {
    // Rounding down keeps the fraction non-negative before 1970: a quarter second before the epoch
    // becomes second -1 and 750'000'000 ns.
    const auto whole = chr::floor<chr::seconds>(t);
    return {whole, chr::duration_cast<chr::nanoseconds>(t - whole)};
}

std::string format_utc(chr::system_clock::time_point t) { return format_utc(Instant::from(t)).value_or(""); }

std::optional<std::string> format_utc(const Instant& t) {
    // Rounds down as well, so second -1 falls on 1969-12-31 with 23:59:59 as its time of day.
    const auto day = chr::floor<chr::days>(t.seconds);
    const chr::year_month_day date{day};
    const int year = static_cast<int>(date.year());
    if (year < min_year || year > max_year) return std::nullopt;
    const chr::hh_mm_ss time{t.seconds - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", year, static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count(),
                       time.seconds().count(), fraction_text(t.fraction));
}

std::optional<Instant> parse(std::string_view text) {
    std::size_t pos = 0;
    const auto year = read_digits(text, pos, 4);
    if (!year || !read_char(text, pos, "-")) return std::nullopt;
    const auto month = read_digits(text, pos, 2);
    if (!month || !read_char(text, pos, "-")) return std::nullopt;
    const auto day = read_digits(text, pos, 2);
    if (!day || !read_char(text, pos, "Tt ")) return std::nullopt;
    const chr::year_month_day date{chr::year{*year}, chr::month{static_cast<unsigned>(*month)},
                                   chr::day{static_cast<unsigned>(*day)}};
    // Catches what the digit checks let through, such as month 13 or 2023-02-29.
    if (!date.ok()) return std::nullopt;

    const auto hour = read_digits(text, pos, 2);
    if (!hour || *hour > 23 || !read_char(text, pos, ":")) return std::nullopt;
    const auto minute = read_digits(text, pos, 2);
    if (!minute || *minute > 59 || !read_char(text, pos, ":")) return std::nullopt;
    const auto second = read_digits(text, pos, 2);
    // Admits a leap second, which the sum below carries over: 23:59:60 becomes 00:00:00 of the
    // next day.
    if (!second || *second > 60) return std::nullopt;
    const auto fraction = read_fraction(text, pos);
    if (!fraction) return std::nullopt;
    const auto offset = read_offset(text, pos);
    // Text left over after the offset is refused.
    if (!offset || pos != text.size()) return std::nullopt;

    const chr::sys_seconds local =
        chr::sys_days{date} + chr::hours{*hour} + chr::minutes{*minute} + chr::seconds{*second};
    // Local time runs ahead of UTC by the offset, hence the subtraction: 12:00 at +02:00 is 10:00
    // UTC.
    return Instant{local - *offset, *fraction};
}

}  // namespace app_lib::rfc3339
