#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tovik {

using Duration = std::chrono::nanoseconds;

// An instant to the nanosecond plus the UTC offset it was read or made with.
// Comparisons of order look at the instant only; == also compares the offset,
// so a value survives a write and read unchanged.
class Time {
 public:
  // The zero time, 0001-01-01T00:00:00Z.
  Time();
  static Time FromUnix(int64_t seconds, int32_t nanos = 0, int32_t offset_seconds = 0);

  int64_t unix_seconds() const { return seconds_; }
  int32_t nanos() const { return nanos_; }
  int32_t offset_seconds() const { return offset_; }
  bool IsZero() const;

  Time Add(Duration d) const;
  Duration Sub(const Time& other) const;
  bool Before(const Time& other) const;
  bool After(const Time& other) const;
  // The same instant shown at another offset.
  Time WithOffset(int32_t offset_seconds) const;
  // The same instant at this machine's local offset for that instant.
  Time Local() const;

  bool operator==(const Time& other) const = default;

 private:
  int64_t seconds_;
  int32_t nanos_;
  int32_t offset_;
};

// Calendar fields of a time at its own offset.
struct CivilTime {
  int year, month, day, hour, minute, second, nanos;
};
CivilTime ToCivil(const Time& t);

// RFC 3339 with up to nine fraction digits, trailing zeros dropped, and the
// offset ("Z" for UTC).
std::string FormatRFC3339(const Time& t);
// Parses RFC 3339 text (fraction optional, "Z" or ±hh:mm), keeping its offset.
Result<Time> ParseRFC3339(std::string_view text);

// The current time, local offset. Tests replace the clock.
Time Now();
void SetClockForTesting(std::function<Time()> clock);  // empty restores the real clock

// Compact duration text: "5m0s", "1h0m0s", "1.5s", "300ms", "0s".
std::string FormatDuration(Duration d);

}  // namespace tovik
