/*
 * Time arithmetic, calendar conversion, RFC 3339 text and duration text for Time, which holds Unix
 * seconds, nanoseconds normalised to [0, 1e9) and a display offset. Calendar work goes through day
 * counts: ToCivil floors Unix seconds plus offset into days and seconds of the day, and
 * ParseRFC3339 goes the other way through DaysFromCivil. Now reads a replaceable test clock or the
 * real clock, with the replacement guarded by clock_mutex.
 */
#include "base/time.h"

#include <ctime>
#include <mutex>

namespace tovik {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Seconds from 0001-01-01 to 1970-01-01.
constexpr int64_t kZeroUnixSeconds = -62135596800;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, so the day-of-year sum runs from
  // March and any leap day falls at its end.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// Division rounded toward negative infinity: FloorDiv(-1, 1000000000) is -1 where plain / gives 0,
// which keeps remainders non-negative for times before 1970.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::mutex clock_mutex;
std::function<Time()> test_clock;

Time RealNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time::FromUnix(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec)).Local();
}

// Reads exactly `count` ASCII digits at `pos`, with no sign; fails without touching `out` if the
// text is too short or any character is not a digit.
bool ParseDigits(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  out = value;
  return true;
}

// Go's fmtFrac/fmtInt: writes v / 10^prec with trailing fraction zeros dropped.
std::string FormatScaled(uint64_t v, int prec, const char* unit) {
  // Digits are taken from the lowest, and zeros are dropped until the first non-zero one:
  // v=1500000, prec 6 and "ms" give fraction "5" and whole part 1, so "1.5ms".
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = v % 10;
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  std::string out = std::to_string(v);
  if (print) out += "." + frac;
  return out + unit;
}

}  // namespace

Time::Time() : seconds_(kZeroUnixSeconds), nanos_(0), offset_(0) {}

Time Time::FromUnix(int64_t seconds, int32_t nanos, int32_t offset_seconds) {
  Time t;
  // Carries whole seconds out of nanos: seconds 10 with nanos -1 becomes seconds 9 with nanos
  // 999999999.
  t.seconds_ = seconds + FloorDiv(nanos, 1'000'000'000);
  t.nanos_ = static_cast<int32_t>(nanos - FloorDiv(nanos, 1'000'000'000) * 1'000'000'000);
  t.offset_ = offset_seconds;
  return t;
}

bool Time::IsZero() const { return seconds_ == kZeroUnixSeconds && nanos_ == 0; }

Time Time::Add(Duration d) const {
  const int64_t ns = d.count();
  const int64_t secs = FloorDiv(ns, 1'000'000'000);
  // rem is in [0, 1e9), so nanos_ + rem stays below 2e9 and fits in int32 before FromUnix carries
  // it.
  const int64_t rem = ns - secs * 1'000'000'000;
  return FromUnix(seconds_ + secs, static_cast<int32_t>(nanos_ + rem), offset_);
}

Duration Time::Sub(const Time& other) const {
  return Duration((seconds_ - other.seconds_) * 1'000'000'000 + (nanos_ - other.nanos_));
}

bool Time::Before(const Time& other) const {
  return seconds_ < other.seconds_ || (seconds_ == other.seconds_ && nanos_ < other.nanos_);
}

bool Time::After(const Time& other) const { return other.Before(*this); }

Time Time::WithOffset(int32_t offset_seconds) const { return FromUnix(seconds_, nanos_, offset_seconds); }

Time Time::Local() const {
  const time_t secs = static_cast<time_t>(seconds_);
  tm local{};
  // If the local offset cannot be found, the instant is shown at UTC.
  if (localtime_r(&secs, &local) == nullptr) return WithOffset(0);
  return WithOffset(static_cast<int32_t>(local.tm_gmtoff));
}

CivilTime ToCivil(const Time& t) {
  // Fields are computed at the time's own offset: Unix -1 at offset 0 gives 1969-12-31 23:59:59.
  const int64_t local = t.unix_seconds() + t.offset_seconds();
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t secs = local - days * kSecondsPerDay;
  CivilTime c{};
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanos = t.nanos();
  return c;
}

std::string FormatRFC3339(const Time& t) {
  const CivilTime c = ToCivil(t);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour,
                                c.minute, c.second);
  if (c.nanos != 0) {
    // Nine digits with trailing zeros removed: 500000000 ns prints as ".5".
    std::string frac = fmt::format("{:09d}", c.nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  const int offset = t.offset_seconds();
  if (offset == 0) return out + "Z";
  const int abs_offset = offset < 0 ? -offset : offset;
  return out + fmt::format("{}{:02d}:{:02d}", offset < 0 ? '-' : '+', abs_offset / 3600, abs_offset / 60 % 60);
}

Result<Time> ParseRFC3339(std::string_view text) {
  const auto bad = [&] { return Errorf("parsing time \"{}\": not RFC 3339 text", text); };
  int year, month, day, hour, minute, second;
  // Fixed positions of YYYY-MM-DDTHH:MM:SS. At least 20 characters are required, the shortest
  // valid text ending in "Z".
  if (!ParseDigits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !ParseDigits(text, 5, 2, month) ||
      text[7] != '-' || !ParseDigits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
      !ParseDigits(text, 11, 2, hour) || text[13] != ':' || !ParseDigits(text, 14, 2, minute) || text[16] != ':' ||
      !ParseDigits(text, 17, 2, second)) {
    return bad();
  }
  // February allows 29 here and the leap-year rule below rejects it in other years; second 60 is
  // refused.
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1] || hour > 23 || minute > 59 ||
      second > 59) {
    return Errorf("parsing time \"{}\": value out of range", text);
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return Errorf("parsing time \"{}\": value out of range", text);

  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are read but ignored, and fewer are scaled up, so ".5" gives
      // 500000000.
      if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return bad();
    for (size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  int32_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    // The offset must be exactly ±hh:mm: "+05:30" gives 19800 seconds and "-05:30" gives -19800.
    if (!ParseDigits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !ParseDigits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != text.size()) return bad();

  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const int64_t local = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  // Wall-clock seconds minus the offset give the instant: "1970-01-01T01:00:00+01:00" gives Unix
  // 0, kept with offset 3600.
  return Time::FromUnix(local - offset, nanos, offset);
}

Time Now() {
  // The test clock is copied under the lock and called after the lock is released, so clock_mutex
  // is not held while that function runs.
  std::function<Time()> clock;
  {
    std::lock_guard lock(clock_mutex);
    clock = test_clock;
  }
  return clock ? clock() : RealNow();
}

void SetClockForTesting(std::function<Time()> clock) {
  std::lock_guard lock(clock_mutex);
  test_clock = std::move(clock);
}

std::string FormatDuration(Duration d) {
  const int64_t ns = d.count();
  if (ns == 0) return "0s";
  const bool negative = ns < 0;
  // Negated as -(ns+1)+1 in unsigned arithmetic, so the most negative count does not overflow.
  uint64_t u = negative ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1'000'000'000) {
    if (u < 1'000) {
      out = std::to_string(u) + "ns";
    } else if (u < 1'000'000) {
      out = FormatScaled(u, 3, "µs");
    } else {
      out = FormatScaled(u, 6, "ms");
    }
  } else {
    // From one second up, the text is hours, minutes, then seconds with up to nine fraction
    // digits: 90s gives "30s" here, then 1 minute, so "1m30s"; 3600s gives "1h0m0s".
    out = FormatScaled(u % 60'000'000'000, 9, "s");
    u /= 60'000'000'000;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace tovik
