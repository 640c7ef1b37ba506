#include "pkg/base/duration.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "pkg/base/text.h"

namespace tormel {
namespace {

constexpr uint64_t kMicrosecond = 1000;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr uint64_t kSecond = 1000 * kMillisecond;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;

// `count` / `unit` in decimal without trailing zeros; `unit` is a power of ten.
std::string Decimal(uint64_t count, uint64_t unit) {
  std::string text = std::to_string(count / unit);
  if (count % unit == 0) return text;
  std::string fraction = std::to_string(unit + count % unit).substr(1);
  return fmt::format("{}.{}", text, TrimRight(fraction, "0"));
}

std::string FormatMagnitude(uint64_t count) {
  if (count == 0) return "0s";
  if (count < kMicrosecond) return std::to_string(count) + "ns";
  if (count < kMillisecond) return Decimal(count, kMicrosecond) + "µs";
  if (count < kSecond) return Decimal(count, kMillisecond) + "ms";
  std::string text;
  if (count >= kHour) text += fmt::format("{}h", count / kHour);
  if (count >= kMinute) text += fmt::format("{}m", count % kHour / kMinute);
  return text + Decimal(count % kMinute, kSecond) + "s";
}

std::optional<uint64_t> UnitNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, uint64_t> kUnits[] = {
      {"ns", 1},      {"us", kMicrosecond}, {"µs", kMicrosecond}, {"ms", kMillisecond},
      {"s", kSecond}, {"m", kMinute},       {"h", kHour}};
  for (auto [unit_name, unit] : kUnits) {
    if (name == unit_name) return unit;
  }
  return std::nullopt;
}

std::string_view Take(std::string_view& text, size_t length) {
  std::string_view head = text.substr(0, length);
  text.remove_prefix(head.size());
  return head;
}

}  // namespace

std::string FormatDuration(Duration duration) {
  auto count = static_cast<uint64_t>(duration.count());
  return duration.count() < 0 ? "-" + FormatMagnitude(-count) : FormatMagnitude(count);
}

std::optional<Duration> ParseDuration(std::string_view text) {
  constexpr std::string_view kDigits = "0123456789";
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  if (text == "0") return Duration::zero();
  if (text.empty()) return std::nullopt;

  unsigned __int128 total = 0;
  while (!text.empty()) {
    std::string_view whole = Take(text, text.find_first_not_of(kDigits));
    std::string_view fraction;
    if (text.starts_with('.')) fraction = Take(text, text.find_first_not_of(kDigits, 1)).substr(1);
    auto unit = UnitNamed(Take(text, text.find_first_of(".0123456789")));
    auto units = whole.empty() ? std::optional<uint64_t>(0) : ParseInt<uint64_t>(whole);
    if (!unit || !units || (whole.empty() && fraction.empty())) return std::nullopt;

    unsigned __int128 scaled = 0;
    uint64_t scale = 1;
    for (char digit : fraction.substr(0, 18)) {
      scaled = scaled * 10 + (digit - '0');
      scale *= 10;
    }
    total += static_cast<unsigned __int128>(*units) * *unit + scaled * *unit / scale;
    if (total > std::numeric_limits<int64_t>::max()) return std::nullopt;
  }
  auto count = static_cast<int64_t>(total);
  return Duration(negative ? -count : count);
}

}  // namespace tormel
