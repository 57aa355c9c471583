/*
 * Exercises the Time type and its RFC 3339 text form. Parsing and formatting round-trip, with the
 * fraction trimmed of trailing zeros and the written offset kept, while malformed or impossible
 * dates are rejected. The zero value formats as year one, and arithmetic carries across second
 * boundaries. Now can be replaced by a test clock, and durations format in a compact
 * hours-minutes-seconds style with unit suffixes below one second.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

TEST(TimeTest, RFC3339RoundTripKeepsNanosAndOffset) {
  // Covers year one, a whole second, a one-digit fraction, nine digits with a positive offset, an
  // instant before the Unix epoch with a half-hour negative offset, and a leap day at +14:00.
  const std::vector<std::string> cases = {
      "0001-01-01T00:00:00Z",
      "2026-12-15T05:33:02Z",
      "2026-12-15T05:33:02.5Z",
      "2026-12-15T05:33:02.123456789+08:00",
      "1969-12-31T23:59:59.000000001-05:30",
      "2024-02-29T12:00:00.1+14:00",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto t = ParseRFC3339(text);
    ASSERT_TRUE(t.has_value()) << t.error().message();
    EXPECT_EQ(FormatRFC3339(*t), text);
    auto again = ParseRFC3339(FormatRFC3339(*t));
    ASSERT_TRUE(again.has_value());
    // Parsing the formatted text again must give an equal Time, so formatting loses neither the
    // fraction nor the offset.
    EXPECT_EQ(*again, *t);
  }
}

TEST(TimeTest, ParseNormalisesFractionAndKeepsInstant) {
  auto a = ParseRFC3339("2026-01-01T08:00:00.120000000+08:00");
  auto b = ParseRFC3339("2026-01-01T00:00:00.12Z");
  ASSERT_TRUE(a && b);
  // The nine-digit .120000000 prints as .12: trailing zeros are dropped and the +08:00 offset
  // stays.
  EXPECT_EQ(FormatRFC3339(*a), "2026-01-01T08:00:00.12+08:00");
  EXPECT_FALSE(a->Before(*b));
  EXPECT_FALSE(a->After(*b));
  // Before and After compare instants only, while equality also compares the offset: 08:00+08:00
  // and 00:00Z are one moment but unequal values.
  EXPECT_NE(*a, *b);  // same instant, other offset
}

TEST(TimeTest, ParseRejectsMalformedText) {
  // Rejected: no time or zone, month 13, February 30, February 29 in non-leap 2025, an empty
  // fraction, trailing text, a space instead of T, and an offset without a colon.
  for (const std::string text : {"", "2026-12-15", "2026-12-15T05:33:02", "2026-13-01T00:00:00Z",
                                 "2026-02-30T00:00:00Z", "2025-02-29T00:00:00Z", "2026-12-15T05:33:02.Z",
                                 "2026-12-15T05:33:02Zjunk", "2026-12-15 05:33:02Z", "2026-12-15T05:33:02+0800"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseRFC3339(text).has_value());
  }
}

TEST(TimeTest, ZeroTime) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(FormatRFC3339(zero), "0001-01-01T00:00:00Z");
  // The Unix epoch is a real instant, distinct from the year-one zero value.
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
}

TEST(TimeTest, ArithmeticAcrossSecondBoundaries) {
  // 100.9 s plus 200 ms carries into the next second as 101 s and 100,000,000 ns; minus 1000 ms
  // borrows back to 99.9 s.
  const Time t = Time::FromUnix(100, 900'000'000);
  EXPECT_EQ(t.Add(std::chrono::milliseconds(200)), Time::FromUnix(101, 100'000'000));
  EXPECT_EQ(t.Add(std::chrono::milliseconds(-1000)), Time::FromUnix(99, 900'000'000));
  EXPECT_EQ(Time::FromUnix(101, 100'000'000).Sub(t), std::chrono::milliseconds(200));
  EXPECT_TRUE(t.Before(t.Add(Duration(1))));
}

TEST(TimeTest, SettableClock) {
  SetClockForTesting([] { return Time::FromUnix(42); });
  EXPECT_EQ(Now(), Time::FromUnix(42));
  SetClockForTesting(nullptr);
  // With the test clock cleared, Now reads the real clock again, which the test expects to be past
  // 1,700,000,000 Unix seconds.
  EXPECT_GT(Now().unix_seconds(), 1'700'000'000);
}

TEST(TimeTest, FormatDurationMatchesCompactForm) {
  using namespace std::chrono;
  // From a minute up, lower h/m/s parts are kept even when zero, as in 5m0s. Below a second the
  // unit becomes ms, µs or ns, and fractions drop trailing zeros, so 4m59.010s prints as 4m59.01s.
  const std::vector<std::pair<Duration, std::string>> cases = {
      {Duration(0), "0s"},
      {minutes(5), "5m0s"},
      {hours(1), "1h0m0s"},
      {hours(25) + seconds(1), "25h0m1s"},
      {milliseconds(1500), "1.5s"},
      {milliseconds(300), "300ms"},
      {microseconds(1500), "1.5ms"},
      {nanoseconds(999), "999ns"},
      {microseconds(2), "2µs"},
      {-minutes(2), "-2m0s"},
      {minutes(4) + seconds(59) + milliseconds(10), "4m59.01s"},
  };
  for (const auto& [d, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(FormatDuration(d), want);
  }
}

}  // namespace
}  // namespace tovik
