#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "engine/platform/error.h"

// How property values are read from and written as command-line text. A further value type joins
// by declaring the same two overloads beside itself.
namespace tormel::engine {

// A number of bytes, written with an optional binary suffix (K, M, G or T).
struct ByteSize {
  uint64_t bytes = 0;
};

// Decimal, or hexadecimal after "0x".
bool parse_unsigned(std::string_view text, uint64_t maximum, uint64_t& value, EngineError& error);

bool parse_value(std::string_view text, bool& value, EngineError& error);
bool parse_value(std::string_view text, std::string& value, EngineError& error);
bool parse_value(std::string_view text, ByteSize& value, EngineError& error);

template <std::unsigned_integral T>
bool parse_value(std::string_view text, T& value, EngineError& error) {
  uint64_t wide = 0;
  if (!parse_unsigned(text, std::numeric_limits<T>::max(), wide, error)) return false;
  value = static_cast<T>(wide);
  return true;
}

template <typename T>
bool parse_value(std::string_view text, std::optional<T>& value, EngineError& error) {
  T parsed{};
  if (!parse_value(text, parsed, error)) return false;
  value = std::move(parsed);
  return true;
}

inline std::string format_value(bool value) { return value ? "on" : "off"; }
inline std::string format_value(const std::string& value) { return value; }
inline std::string format_value(ByteSize value) { return std::to_string(value.bytes); }

template <std::unsigned_integral T>
std::string format_value(T value) {
  return std::to_string(value);
}

template <typename T>
std::string format_value(const std::optional<T>& value) {
  return value ? format_value(*value) : "";
}

}  // namespace tormel::engine
