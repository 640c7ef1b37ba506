#pragma once

#include <bit>
#include <cstdint>

namespace tormel::engine::s370x {

using Uint128 = unsigned __int128;

constexpr uint64_t high_half(Uint128 value) { return static_cast<uint64_t>(value >> 64); }
constexpr uint64_t low_half(Uint128 value) { return static_cast<uint64_t>(value); }
constexpr Uint128 join_halves(uint64_t high, uint64_t low) { return Uint128{high} << 64 | low; }

// A word whose `count` rightmost bits are one. REQUIRES: count is less than the word's width.
template <class Word = Uint128>
constexpr Word low_bits(int count) {
  return (Word{1} << count) - 1;
}

// The number of bits up to and including the leftmost one.
constexpr int significant_bits(uint64_t value) { return 64 - std::countl_zero(value); }
constexpr int significant_bits(Uint128 value) {
  return high_half(value) != 0 ? 64 + significant_bits(high_half(value))
                               : significant_bits(low_half(value));
}

struct Uint256 {
  Uint128 high;
  Uint128 low;
};

constexpr Uint256 multiply_wide(Uint128 a, Uint128 b) {
  const Uint128 low = Uint128{low_half(a)} * low_half(b);
  const Uint128 first_cross = Uint128{high_half(a)} * low_half(b) + high_half(low);
  const Uint128 second_cross = Uint128{low_half(a)} * high_half(b) + low_half(first_cross);
  return {Uint128{high_half(a)} * high_half(b) + high_half(first_cross) + high_half(second_cross),
          join_halves(low_half(second_cross), low_half(low))};
}

}  // namespace tormel::engine::s370x
