#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>

// Big-endian fields of guest storage, at any alignment.
namespace tormel::engine {

static_assert(std::endian::native == std::endian::little);

template <std::unsigned_integral T>
constexpr T byte_swap(T value) {
  if constexpr (sizeof(T) == 2) return __builtin_bswap16(value);
  if constexpr (sizeof(T) == 4) return __builtin_bswap32(value);
  if constexpr (sizeof(T) == 8) return __builtin_bswap64(value);
  return value;
}

template <std::unsigned_integral T>
T load_be(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return byte_swap(value);
}

template <std::unsigned_integral T>
void store_be(uint8_t* at, T value) {
  value = byte_swap(value);
  std::memcpy(at, &value, sizeof value);
}

}  // namespace tormel::engine
