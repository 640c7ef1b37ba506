#pragma once

#include <cstdint>

#include "engine/target/s370x/arith/uint128.h"

// Hexadecimal floating-point arithmetic, exact in integers.
namespace tormel::engine::s370x::hfp {

// The formats, by their number of fraction digits.
constexpr int kShort = 6;
constexpr int kLong = 14;
constexpr int kExtended = 28;

constexpr int kLargestCharacteristic = 127;

template <int Digits>
struct FractionOf {
  using Type = uint64_t;
};
template <>
struct FractionOf<kExtended> {
  using Type = Uint128;
};

// The fraction is right-aligned, with room above it for a guard digit and a carry. The
// characteristic leaves 0..127 only inside an operation.
template <int Digits>
struct Number {
  using Fraction = typename FractionOf<Digits>::Type;

  bool minus = false;
  int characteristic = 0;
  Fraction fraction = 0;

  constexpr Number with_sign(bool new_minus) const { return {new_minus, characteristic, fraction}; }
  constexpr Number negated() const { return with_sign(!minus); }
  constexpr unsigned condition_code() const { return fraction == 0 ? 0 : minus ? 1 : 2; }
};

// Encoded numbers are right-aligned: a word, a doubleword, or the two doublewords of a pair.
template <int Digits>
constexpr Number<Digits> unpack(Uint128 bits) {
  if constexpr (Digits == kExtended) {
    const auto high = unpack<kLong>(high_half(bits));
    const auto low = unpack<kLong>(low_half(bits));
    return {high.minus, high.characteristic, Uint128{high.fraction} << 4 * kLong | low.fraction};
  } else {
    const int first_byte = static_cast<uint8_t>(low_half(bits) >> 4 * Digits);
    return {first_byte > kLargestCharacteristic, first_byte & kLargestCharacteristic,
            low_half(bits) & low_bits<uint64_t>(4 * Digits)};
  }
}

template <int Digits>
constexpr Uint128 pack(Number<Digits> number) {
  if constexpr (Digits == kExtended) {
    if (number.fraction == 0 && number.characteristic == 0) return 0;
    const Number<kLong> high{number.minus, number.characteristic,
                             low_half(number.fraction >> 4 * kLong)};
    const Number<kLong> low{number.minus, (number.characteristic - kLong) & kLargestCharacteristic,
                            low_half(number.fraction & low_bits(4 * kLong))};
    return pack(high) << 64 | pack(low);
  } else {
    const uint64_t first_byte = number.minus << 7 | number.characteristic;
    return first_byte << 4 * Digits | number.fraction;
  }
}

// The PSW's program-mask bits that govern the results.
struct Masks {
  bool exponent_underflow = false;
  bool significance = false;
};

// Conditions that interrupt after the result has been stored.
enum class Condition : uint8_t { kNone, kExponentOverflow, kExponentUnderflow, kSignificance };

template <int Digits>
struct Outcome {
  Number<Digits> number;
  Condition condition = Condition::kNone;
};

enum class Normalization : bool { kUnnormalized, kNormalized };

template <int Digits>
Outcome<Digits> add(Number<Digits> a, Number<Digits> b, Normalization normalization, Masks masks);

// The condition code of COMPARE. Short and long.
template <int Digits>
unsigned compare(Number<Digits> a, Number<Digits> b);

// Short to long, long to long or extended, extended to extended.
template <int ResultDigits, int Digits>
Outcome<ResultDigits> multiply(Number<Digits> a, Number<Digits> b, Masks masks);

// Short and long. REQUIRES: the divisor's fraction is not zero.
template <int Digits>
Outcome<Digits> divide(Number<Digits> dividend, Number<Digits> divisor, Masks masks);

// Short and long.
template <int Digits>
Outcome<Digits> halve(Number<Digits> number, Masks masks);

// Long to short, extended to long.
template <int ResultDigits, int Digits>
Outcome<ResultDigits> round(Number<Digits> number);

}  // namespace tormel::engine::s370x::hfp
