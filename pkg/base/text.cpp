#include "pkg/base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace tormel {
namespace {

// Controls, and the characters that show as nothing or as a blank without being one.
bool IsInvisible(char32_t code) {
  return code < 0x20 || (code >= 0x7f && code <= 0xa0) || code == 0xad ||
         (code >= 0x2000 && code <= 0x200f) || (code >= 0x2028 && code <= 0x202f) ||
         (code >= 0x205f && code <= 0x206f) || code == 0x3000 || code == 0xfeff;
}

std::string ShiftLetters(std::string_view text, char from, char to) {
  std::string shifted(text);
  for (char& c : shifted) {
    if (c >= from && c < from + 26) c += to - from;
  }
  return shifted;
}

}  // namespace

std::string Quote(std::string_view text) {
  constexpr std::string_view kEscaped = "\a\b\f\n\r\t\v\\\"";
  constexpr std::string_view kEscapeLetters = "abfnrtv\\\"";
  std::string quoted = "\"";
  while (!text.empty()) {
    Rune rune = DecodeRune(text);
    if (size_t index = kEscaped.find(text[0]); index != kEscaped.npos) {
      quoted += {'\\', kEscapeLetters[index]};
    } else if (rune.valid && !IsInvisible(rune.code)) {
      quoted += text.substr(0, rune.length);
    } else if (rune.length == 1) {
      quoted += fmt::format("\\x{:02x}", static_cast<uint8_t>(text[0]));
    } else {
      quoted += fmt::format("\\u{:04x}", static_cast<uint32_t>(rune.code));
    }
    text.remove_prefix(rune.length);
  }
  return quoted + '"';
}

std::string SignalName(int signal) {
  const char* description = sigdescr_np(signal);
  if (!description) return fmt::format("signal {}", signal);
  std::string name = description;
  // Leave a leading abbreviation ("CPU time limit exceeded") as it is.
  if (name[1] >= 'a') name.replace(0, 1, ToLower(name.substr(0, 1)));
  return name;
}

std::string_view TrimLeft(std::string_view text, std::string_view cutset) {
  return text.substr(std::min(text.find_first_not_of(cutset), text.size()));
}

std::string_view TrimRight(std::string_view text, std::string_view cutset) {
  return text.substr(0, text.find_last_not_of(cutset) + 1);
}

std::string_view Trim(std::string_view text, std::string_view cutset) {
  return TrimLeft(TrimRight(text, cutset), cutset);
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (size_t end; (end = text.find(separator)) != text.npos; text.remove_prefix(end + 1)) {
    pieces.push_back(text.substr(0, end));
  }
  pieces.push_back(text);
  return pieces;
}

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> words;
  while (!(text = TrimLeft(text)).empty()) {
    words.push_back(text.substr(0, text.find_first_of(kWhitespace)));
    text.remove_prefix(words.back().size());
  }
  return words;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string replaced;
  for (size_t at; !from.empty() && (at = text.find(from)) != text.npos;) {
    replaced.append(text, 0, at).append(to);
    text.remove_prefix(at + from.size());
  }
  return replaced.append(text);
}

std::string ToLower(std::string_view text) { return ShiftLetters(text, 'A', 'a'); }

std::string ToUpper(std::string_view text) { return ShiftLetters(text, 'a', 'A'); }

bool HasControlCharacter(std::string_view text) {
  return std::ranges::any_of(text, [](uint8_t byte) { return byte < 0x20 || byte == 0x7f; });
}

std::string HexEncode(std::span<const uint8_t> bytes) {
  return fmt::format("{:02x}", fmt::join(bytes, ""));
}

std::optional<std::vector<uint8_t>> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t at = 0; at < text.size(); at += 2) {
    auto byte = ParseInt<uint8_t>(text.substr(at, 2), 16);
    if (!byte) return std::nullopt;
    bytes.push_back(*byte);
  }
  return bytes;
}

Rune DecodeRune(std::string_view text) {
  constexpr Rune kInvalid{0xfffd, 1, false};
  constexpr char32_t kSmallestOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
  const uint8_t lead = text[0];
  if (lead < 0x80) return {lead, 1, true};
  const size_t length = std::countl_one(lead);
  if (length < 2 || length > 4 || length > text.size()) return kInvalid;
  char32_t code = lead & (0x7f >> length);
  for (uint8_t byte : text.substr(1, length - 1)) {
    if ((byte & 0xc0) != 0x80) return kInvalid;
    code = code << 6 | (byte & 0x3f);
  }
  const bool surrogate = code >= 0xd800 && code <= 0xdfff;
  if (code < kSmallestOfLength[length] || code > 0x10ffff || surrogate) return kInvalid;
  return {code, length, true};
}

std::string ToValidUTF8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  while (!text.empty()) {
    Rune rune = DecodeRune(text);
    valid += rune.valid ? text.substr(0, rune.length) : "\ufffd";
    text.remove_prefix(rune.length);
  }
  return valid;
}

}  // namespace tormel
