/*
 * Copies numbers through memcpy, so that addresses need no alignment, and swaps their bytes when
 * the order asked for is not the machine's own; the same swap serves both directions.
 */
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Unaligned loads and stores of numbers in a stated byte order.
namespace tormel {

template <std::unsigned_integral T>
constexpr T ToByteOrder(T value, std::endian order) {
  if (order == std::endian::native) return value;
  if constexpr (sizeof(T) == 2) return __builtin_bswap16(value);
  if constexpr (sizeof(T) == 4) return __builtin_bswap32(value);
  if constexpr (sizeof(T) == 8) return __builtin_bswap64(value);
  return value;
}

template <std::unsigned_integral T>
T LoadNumber(const void* from, std::endian order) {
  T value;
  std::memcpy(&value, from, sizeof value);
  return ToByteOrder(value, order);
}

// T is not deduced from the value, so callers must name the width: StoreNumber<uint16_t> writes
// two bytes.
template <std::unsigned_integral T>
void StoreNumber(void* to, std::type_identity_t<T> value, std::endian order) {
  value = ToByteOrder(value, order);
  std::memcpy(to, &value, sizeof value);
}

}  // namespace tormel
