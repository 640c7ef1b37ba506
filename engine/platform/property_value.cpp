/*
 * Turns command-line text into switches, strings, numbers and byte sizes. Sizes share the number
 * parser with plain integers, and its maximum is chosen by the caller. On failure each parser sets
 * the error and leaves the output value as it was.
 */
#include "engine/platform/property_value.h"

#include <cctype>

#include "pkg/base/text.h"

namespace tormel::engine {

bool parse_unsigned(std::string_view text, uint64_t maximum, uint64_t& value, EngineError& error) {
  const bool hexadecimal = text.starts_with("0x") || text.starts_with("0X");
  const auto number =
      hexadecimal ? ParseInt<uint64_t>(text.substr(2), 16) : ParseInt<uint64_t>(text);
  if (!number || *number > maximum) {
    return error.set("expects a number from 0 to {}, not '{}'", maximum, text);
  }
  value = *number;
  return true;
}

bool parse_value(std::string_view text, bool& value, EngineError& error) {
  const bool on = text == "on" || text == "yes" || text == "true";
  const bool off = text == "off" || text == "no" || text == "false";
  if (!on && !off) return error.set("expects 'on' or 'off', not '{}'", text);
  value = on;
  return true;
}

bool parse_value(std::string_view text, std::string& value, EngineError&) {
  value = text;
  return true;
}

bool parse_value(std::string_view text, ByteSize& value, EngineError& error) {
  constexpr std::string_view kSuffixes = "KMGT";
  constexpr unsigned kBitsPerSuffix = 10;
  std::string_view digits = text;
  unsigned shift = 0;
  if (!text.empty()) {
    const auto last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
    if (const size_t suffix = kSuffixes.find(last); suffix != std::string_view::npos) {
      // 'K' is at index 0 and shifts by 10 bits; 'T' is at index 3 and shifts by 40.
      shift = (suffix + 1) * kBitsPerSuffix;
      digits.remove_suffix(1);
    }
  }
  uint64_t count = 0;
  // Limiting the count before the shift keeps the result within 64 bits: with 'G' the shift is 30,
  // so the largest count accepted is 2^34 - 1.
  if (!parse_unsigned(digits, std::numeric_limits<uint64_t>::max() >> shift, count, error)) {
    return error.set("expects a size such as 512M, not '{}'", text);
  }
  value.bytes = count << shift;
  return true;
}

}  // namespace tormel::engine
