/*
 * Converts between RFC 3339 texts, clock readings and a count of Unix seconds plus nanoseconds.
 * Now, parsing and addition build their results through FromUnix, which brings the nanoseconds
 * into the range 0 to 999,999,999, before 1970 too. Comparison and formatting rely on that range.
 * Parsing checks the shape of a text before it converts the digits, and the formatters differ in
 * the fraction that they hand to FormatWithFraction.
 */
#include "pkg/base/time.h"

#include <algorithm>
#include <ctime>
#include <ostream>

#include "pkg/base/text.h"

namespace tormel {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr size_t kFractionDigits = 9;

// In `shape`, '0' stands for any digit.
bool StartsWithShape(std::string_view text, std::string_view shape) {
  return text.size() >= shape.size() &&
         std::equal(shape.begin(), shape.end(), text.begin(), [](char want, char have) {
           return want == '0' ? have >= '0' && have <= '9' : have == want;
         });
}

// Dereferences the parse result unchecked, so the caller must first make sure that these positions
// hold digits. The callers read at most nine, which fit an int.
int Number(std::string_view text, size_t at, size_t digits) {
  return *ParseInt<int>(text.substr(at, digits));
}

std::optional<int64_t> ParseOffsetSeconds(std::string_view text) {
  if (text == "Z") return 0;
  // StartsWithShape accepts longer texts, so the size test is what refuses trailing characters.
  if (text.size() != 6 || !(StartsWithShape(text, "+00:00") || StartsWithShape(text, "-00:00"))) {
    return std::nullopt;
  }
  int hours = Number(text, 1, 2), minutes = Number(text, 4, 2);
  if (hours > 23 || minutes > 59) return std::nullopt;
  // The sign covers the minutes as well: "-01:30" gives -60 * 90 = -5400. The caller subtracts the
  // result to get UTC.
  return (text[0] == '-' ? -60 : 60) * (hours * 60 + minutes);
}

std::optional<Time> ParseRFC3339(std::string_view text) {
  using namespace std::chrono;
  constexpr std::string_view kShape = "0000-00-00T00:00:00";
  if (!StartsWithShape(text, kShape)) return std::nullopt;
  year_month_day date = year(Number(text, 0, 4)) / Number(text, 5, 2) / Number(text, 8, 2);
  int hour = Number(text, 11, 2), minute = Number(text, 14, 2), second = Number(text, 17, 2);
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  text.remove_prefix(kShape.size());

  std::string fraction;
  if (StartsWithShape(text, ".0")) {
    // If the digits run to the end, the count becomes npos - 1, which still takes them all; the
    // empty rest then fails as an offset.
    fraction = text.substr(1, text.find_first_not_of("0123456789", 1) - 1);
    text.remove_prefix(1 + fraction.size());
  }
  // Pads or cuts to nine digits, so that the text reads as nanoseconds: "5" becomes 500000000, and
  // a tenth digit is dropped without rounding.
  fraction.resize(kFractionDigits, '0');
  auto offset = ParseOffsetSeconds(text);
  if (!offset) return std::nullopt;
  int64_t midnight = seconds(sys_days(date).time_since_epoch()).count();
  return Time::FromUnix(midnight + hour * 3600 + minute * 60 + second - *offset,
                        Number(fraction, 0, kFractionDigits));
}

}  // namespace

Time Time::Now() {
  return FromUnix(0, Duration(std::chrono::system_clock::now().time_since_epoch()).count());
}

Time Time::FromUnix(int64_t seconds, int64_t nanoseconds) {
  Time time;
  time.seconds_ = seconds + nanoseconds / kNanosPerSecond;
  time.nanoseconds_ = nanoseconds % kNanosPerSecond;
  // Division truncates towards zero, so -1,500,000,000 ns splits into -1 s and -500,000,000 ns;
  // the step below makes that -2 s and 500,000,000 ns.
  if (time.nanoseconds_ < 0) {
    time.nanoseconds_ += kNanosPerSecond;
    --time.seconds_;
  }
  return time;
}

Result<Time> Time::Parse(std::string_view text) {
  if (auto time = ParseRFC3339(text)) return *time;
  return Errorf("parsing time {}: not an RFC 3339 time", Quote(text));
}

std::string Time::FormatWithFraction(std::string_view fraction) const {
  std::time_t seconds = seconds_;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

std::string Time::Format() const {
  // Trimming ".000000000" would leave a lone point, so a zero fraction takes another path.
  if (nanoseconds_ == 0) return FormatSeconds();
  return FormatWithFraction(TrimRight(fmt::format(".{:09}", nanoseconds_), "0"));
}

std::string Time::FormatFixed() const {
  return FormatWithFraction(fmt::format(".{:09}", nanoseconds_));
}

std::string Time::FormatSeconds() const { return FormatWithFraction(""); }

Time Time::operator+(Duration duration) const {
  // Splitting the duration first keeps the sum of nanoseconds small; adding the whole count could
  // overflow near the ends of Duration.
  return FromUnix(seconds_ + duration.count() / kNanosPerSecond,
                  nanoseconds_ + duration.count() % kNanosPerSecond);
}

Duration Time::operator-(Time earlier) const {
  // Distant instants differ by more nanoseconds than 64 bits hold, so the product is formed in 128
  // bits and clamped afterwards.
  __int128 count = static_cast<__int128>(seconds_ - earlier.seconds_) * kNanosPerSecond +
                   nanoseconds_ - earlier.nanoseconds_;
  return Duration(std::clamp<__int128>(count, Duration::min().count(), Duration::max().count()));
}

std::ostream& operator<<(std::ostream& out, Time time) { return out << time.Format(); }

}  // namespace tormel
