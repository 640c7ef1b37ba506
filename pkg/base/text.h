#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tormel {

// In double quotes, with backslash escapes for quotes, control characters and invalid UTF-8.
std::string Quote(std::string_view text);

// `items` is any range of things that convert to std::string_view.
template <class Range>
std::string Join(const Range& items, std::string_view separator) {
  std::string text;
  bool first = true;
  for (const auto& item : items) {
    if (!first) text += separator;
    text += std::string_view(item);
    first = false;
  }
  return text;
}

// "[a b c]".
template <class Range>
std::string FormatList(const Range& items) {
  return "[" + Join(items, " ") + "]";
}

// "killed", "terminated", ...
std::string SignalName(int signal);

// The views that these return point into `text`.
inline constexpr std::string_view kWhitespace = " \t\n\v\f\r";
std::string_view Trim(std::string_view text, std::string_view cutset = kWhitespace);
std::string_view TrimLeft(std::string_view text, std::string_view cutset = kWhitespace);
std::string_view TrimRight(std::string_view text, std::string_view cutset = kWhitespace);
// Keeps empty pieces: an empty text gives one empty piece.
std::vector<std::string_view> Split(std::string_view text, char separator);
// The words between runs of white space.
std::vector<std::string_view> Fields(std::string_view text);

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
// ASCII letters only.
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
// True when any byte is below 0x20 or is 0x7f.
bool HasControlCharacter(std::string_view text);

// The whole text as a number that fits T; no blanks, plus sign or base prefix.
template <std::integral T>
std::optional<T> ParseInt(std::string_view text, int base = 10) {
  T value{};
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Two lower-case digits per byte.
std::string HexEncode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> HexDecode(std::string_view text);

inline std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
inline std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct Rune {
  char32_t code;
  size_t length;
  bool valid;
};
// The first character of a non-empty text; an invalid byte gives U+FFFD with length 1.
Rune DecodeRune(std::string_view text);
// Replaces each invalid byte with U+FFFD.
std::string ToValidUTF8(std::string_view text);

}  // namespace tormel
