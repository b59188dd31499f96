/*
 * Checks the conversion between instants and RFC 3339 text in both directions. Expected instants
 * are built from calendar fields by a small helper, then compared with what formatting writes and
 * parsing reads. Formatting yields UTC with a +00:00 offset and nothing for years outside 0 to
 * 9999, while parsing accepts any valid offset and yields nothing for malformed text. A final
 * round trip ties the two together.
 */
#include "base/rfc3339.h"

#include <gtest/gtest.h>

namespace app_lib::rfc3339 {
namespace {

namespace chr = std::chrono;

// Does plain calendar arithmetic without checking the fields, so callers must pass a date that
// exists.
chr::sys_seconds utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return chr::sys_days{chr::year{y} / chr::month{mo} / chr::day{d}} + chr::hours{h} + chr::minutes{mi} +
           chr::seconds{s};
}

TEST(Rfc3339Test, FormatsUtcWithAsFewFractionDigitsAsAreExact) {
    const auto base = utc(2026, 12, 5, 3, 4, 5);
    // The fraction has 0, 3, 6 or 9 digits, the shortest that loses nothing. 120 ms fits in three;
    // 500 µs needs six and keeps its trailing zeros, as .000500.
    const std::pair<chr::nanoseconds, std::string> cases[] = {
        {chr::nanoseconds{0}, "2026-12-05T03:04:05+00:00"},
        {chr::milliseconds{120}, "2026-12-05T03:04:05.120+00:00"},
        {chr::microseconds{500}, "2026-12-05T03:04:05.000500+00:00"},
        {chr::microseconds{123456}, "2026-12-05T03:04:05.123456+00:00"},
        {chr::nanoseconds{1}, "2026-12-05T03:04:05.000000001+00:00"},
        {chr::nanoseconds{999'999'999}, "2026-12-05T03:04:05.999999999+00:00"},
    };
    for (const auto& [fraction, text] : cases) {
        EXPECT_EQ(format_utc(chr::system_clock::time_point{base} + fraction), text);
        EXPECT_EQ(format_utc(Instant{base, fraction}), text);
    }
}

TEST(Rfc3339Test, FormatsOnlyFourDigitYears) {
    EXPECT_EQ(format_utc(Instant{utc(0, 1, 1, 0, 0, 0)}), "0000-01-01T00:00:00+00:00");
    EXPECT_EQ(format_utc(Instant{utc(9999, 12, 31, 23, 59, 59)}), "9999-12-31T23:59:59+00:00");
    // One second either side of the range already falls in a year that four digits cannot show.
    EXPECT_EQ(format_utc(Instant{utc(0, 1, 1, 0, 0, 0) - chr::seconds{1}}), std::nullopt);
    EXPECT_EQ(format_utc(Instant{utc(10000, 1, 1, 0, 0, 0)}), std::nullopt);
}

TEST(Rfc3339Test, ParsesAnyOffsetToTheSameInstant) {
    const auto at = utc(2026, 3, 1, 10, 0, 0);
    // The offset is subtracted to reach UTC: 15:30 at +05:30 and 00:30 at -09:30 are both 10:00. A
    // twelve-digit fraction comes back with nine digits, and second 60 rolls over into the next
    // minute, here into March.
    const std::pair<std::string, Instant> cases[] = {
        {"2026-03-01T10:00:00Z", {at}},
        {"2026-03-01t10:00:00z", {at}},
        {"2026-03-01 10:00:00+00:00", {at}},
        {"2026-03-01T15:30:00+05:30", {at}},
        {"2026-03-01T02:00:00-08:00", {at}},
        {"2026-03-01T00:30:00-09:30", {at}},
        {"2026-03-01T10:00:00.5Z", {at, chr::milliseconds{500}}},
        {"2026-03-01T10:00:00.123456789123+00:00", {at, chr::nanoseconds{123456789}}},
        {"2026-02-28T23:59:60Z", {utc(2026, 3, 1, 0, 0, 0)}},
        {"2024-02-29T00:00:00Z", {utc(2024, 2, 29, 0, 0, 0)}},
        {"9999-12-31T23:59:59Z", {utc(9999, 12, 31, 23, 59, 59)}},
    };
    for (const auto& [text, instant] : cases) EXPECT_EQ(parse(text), instant) << text;
}

TEST(Rfc3339Test, RefusesWhatIsNotAnRfc3339DateTime) {
    // Several entries are one step from valid: 29 February in a year that is not a leap year,
    // second 61 where 60 is accepted, an offset without its colon, or a trailing space.
    for (const char* text :
         {"", "not a date", "2026-03-01", "2026-03-01T10:00:00", "2026-3-01T10:00:00Z", "2026-02-29T10:00:00Z",
          "2026-13-01T10:00:00Z", "2026-03-01T24:00:00Z", "2026-03-01T10:60:00Z", "2026-03-01T10:00:61Z",
          "2026-03-01T10:00:00.Z", "2026-03-01T10:00:00+0530", "2026-03-01T10:00:00+24:00", "2026-03-01T10:00:00+05",
          "2026-03-01T10:00:00Z ", "2026-03-01X10:00:00Z", "1772359200"}) {
        EXPECT_EQ(parse(text), std::nullopt) << text;
    }
}

TEST(Rfc3339Test, FormattedTextParsesBackToTheSameInstant) {
    // The clock's full precision must survive, so the text has to carry every digit of the
    // fraction.
    const auto now = chr::system_clock::now();
    EXPECT_EQ(parse(format_utc(now)), Instant::from(now));
}

}  // namespace
}  // namespace app_lib::rfc3339
