#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "pkg/base/duration.h"
#include "pkg/base/result.h"

namespace tormel {

// A wall-clock instant with nanosecond precision. The default value is the zero time,
// 0001-01-01T00:00:00Z, which stands for "never".
class Time {
 public:
  Time() = default;
  static Time Now();
  static Time FromUnix(int64_t seconds, int64_t nanoseconds = 0);

  // Reads RFC 3339 with any offset; fractional digits beyond the ninth are dropped.
  static Result<Time> Parse(std::string_view text);

  bool IsZero() const { return *this == Time(); }
  int64_t unix_seconds() const { return seconds_; }
  int32_t nanoseconds() const { return nanoseconds_; }

  // RFC 3339 in UTC, with trailing fractional zeros dropped.
  std::string Format() const;
  // With exactly nine fractional digits, so that texts sort as the times do.
  std::string FormatFixed() const;
  // Without a fraction.
  std::string FormatSeconds() const;

  Time operator+(Duration duration) const;
  Time operator-(Duration duration) const { return *this + -duration; }
  // Saturates at about 292 years.
  Duration operator-(Time earlier) const;
  auto operator<=>(const Time&) const = default;

 private:
  static constexpr int64_t kYearOne = -62135596800;

  std::string FormatWithFraction(std::string_view fraction) const;

  int64_t seconds_ = kYearOne;
  int32_t nanoseconds_ = 0;
};

std::ostream& operator<<(std::ostream& out, Time time);

}  // namespace tormel
