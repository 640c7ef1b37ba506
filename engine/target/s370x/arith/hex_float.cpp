/*
 * Computes hexadecimal floating-point results with integer operations on unpacked numbers. An
 * operation aligns or normalizes its operands, works with extra digits where truncation would
 * otherwise lose some, and cuts the fraction to the result's length. Arithmetic results that are
 * not zero then pass through check_range, because the characteristic may leave 0..127 until that
 * point. Addition and comparison share one intermediate sum, and only `round` rounds instead of
 * truncating.
 */
#include "engine/target/s370x/arith/hex_float.h"

#include <utility>

namespace tormel::engine::s370x::hfp {
namespace {

// Adding two characteristics counts the bias twice and subtracting them cancels it, so multiply
// takes it off once and divide puts it back.
constexpr int kBias = 64;

// Brings the leading digit of a fraction of `width` digits to its left end. REQUIRES: not zero.
template <int Digits>
Number<Digits> normalized(Number<Digits> number, int width = Digits) {
  // The division drops zero bits inside the leading digit, as only whole digits may move. For
  // 0x001234 in six digits, (24 - 13) / 4 = 2, which gives 0x123400 and a characteristic lower by
  // 2.
  const int zeros = (4 * width - significant_bits(number.fraction)) / 4;
  return {number.minus, number.characteristic - zeros, number.fraction << 4 * zeros};
}

// Moves a single carry digit back into `width` digits; the rightmost digit is lost without
// rounding.
template <int Digits>
Number<Digits> without_carry(Number<Digits> number, int width = Digits) {
  if (number.fraction >> 4 * width == 0) return number;
  return {number.minus, number.characteristic + 1, number.fraction >> 4};
}

// A characteristic out of range wraps modulo 128: 130 becomes 2 with an overflow, -3 becomes 125
// with an underflow. With the underflow mask off, the result is a true zero and no condition.
template <int Digits>
Outcome<Digits> check_range(Number<Digits> number, Masks masks) {
  const int characteristic = number.characteristic;
  if (characteristic >= 0 && characteristic <= kLargestCharacteristic) return {number};
  if (characteristic < 0 && !masks.exponent_underflow) return {};
  number.characteristic &= kLargestCharacteristic;
  return {number,
          characteristic < 0 ? Condition::kExponentUnderflow : Condition::kExponentOverflow};
}

// The sum with one guard digit on its right and possibly a carry digit on its left.
template <int Digits>
Number<Digits> intermediate_sum(Number<Digits> a, Number<Digits> b) {
  // The number with the larger characteristic keeps its place, so the other one only ever shifts
  // right.
  if (a.characteristic < b.characteristic) std::swap(a, b);
  const int distance = a.characteristic - b.characteristic;
  const auto first = a.fraction << 4;
  // At a distance of exactly `Digits` the leading digit still lands in the guard place. Beyond
  // that nothing is left, and the test also keeps the shift count below the width of the type.
  const auto second = distance > Digits ? 0 : b.fraction << 4 >> 4 * distance;
  if (a.minus == b.minus) return {a.minus, a.characteristic, first + second};
  if (first >= second) return {a.minus, a.characteristic, first - second};
  return {b.minus, a.characteristic, second - first};
}

// The leading 29 digits of the product of two fractions, counted from the radix point.
template <int Digits>
Uint128 leading_product(Number<Digits> a, Number<Digits> b) {
  // The full product has 2 * Digits digits. Short and long products are shifted left by 68 and 4
  // bits to reach 29 digits; an extended one drops 108 bits from a 256-bit product.
  constexpr int kSurplusBits = 4 * (2 * Digits - (kExtended + 1));
  if constexpr (kSurplusBits < 0) {
    return Uint128{a.fraction} * b.fraction << -kSurplusBits;
  } else {
    const Uint256 product = multiply_wide(a.fraction, b.fraction);
    return product.high << (128 - kSurplusBits) | product.low >> kSurplusBits;
  }
}

}  // namespace

template <int Digits>
Outcome<Digits> add(Number<Digits> a, Number<Digits> b, Normalization normalization, Masks masks) {
  // The guard digit must stay until after normalization. In short, 0x100000 with characteristic 65
  // minus 0xFFFFFF with 64 leaves just a 1 in the guard place, which normalizes to 0x100000 with
  // 59.
  auto sum = without_carry(intermediate_sum(a, b), Digits + 1);
  if (normalization == Normalization::kNormalized && sum.fraction != 0) {
    sum = normalized(sum, Digits + 1);
  }
  sum.fraction >>= 4;
  if (sum.fraction != 0) return check_range(sum, masks);
  // Also reached when an unnormalized sum has nothing but its guard digit. With the mask on, the
  // zero keeps its characteristic but is made plus.
  if (masks.significance) return {sum.with_sign(false), Condition::kSignificance};
  return {};
}

template <int Digits>
unsigned compare(Number<Digits> a, Number<Digits> b) {
  // The guard digit takes part, so numbers that differ only there are not equal. The
  // characteristic does not affect the code and needs no range check.
  return intermediate_sum(a, b.negated()).condition_code();
}

template <int ResultDigits, int Digits>
Outcome<ResultDigits> multiply(Number<Digits> a, Number<Digits> b, Masks masks) {
  // A true zero, whatever the signs; normalized() could not take a zero fraction either.
  if (a.fraction == 0 || b.fraction == 0) return {};
  a = normalized(a);
  b = normalized(b);
  // Two normalized fractions give a product with at most one leading zero digit. The 29th digit
  // moves in when that one is shifted out, so 28 good digits remain.
  const auto product = normalized<kExtended>(
      {a.minus != b.minus, a.characteristic + b.characteristic - kBias, leading_product(a, b)},
      kExtended + 1);
  const auto fraction = static_cast<typename Number<ResultDigits>::Fraction>(
      product.fraction >> 4 * (kExtended + 1 - ResultDigits));
  return check_range<ResultDigits>({product.minus, product.characteristic, fraction}, masks);
}

template <int Digits>
Outcome<Digits> divide(Number<Digits> dividend, Number<Digits> divisor, Masks masks) {
  if (dividend.fraction == 0) return {};
  dividend = normalized(dividend);
  divisor = normalized(divisor);
  // With both operands normalized the quotient has `Digits` digits or one more. In short, 0x200000
  // / 0x100000 gives 0x2000000, which without_carry turns into 0x200000 with the characteristic
  // raised by one.
  const Number<Digits> quotient{
      dividend.minus != divisor.minus, dividend.characteristic - divisor.characteristic + kBias,
      low_half((Uint128{dividend.fraction} << 4 * Digits) / divisor.fraction)};
  return check_range(without_carry(quotient), masks);
}

template <int Digits>
Outcome<Digits> halve(Number<Digits> number, Masks masks) {
  if (number.fraction == 0) return {};
  number.fraction <<= 3;  // One bit to the right, into a guard digit.
  // Halving a leading digit of 1 leaves a zero there: 0x100000 becomes 0x800000 with a
  // characteristic lower by one, which may underflow.
  number = normalized(number, Digits + 1);
  number.fraction >>= 4;
  return check_range(number, masks);
}

template <int ResultDigits, int Digits>
Outcome<ResultDigits> round(Number<Digits> number) {
  // Keeps one bit below the result, so adding one rounds the magnitude half up. A fraction of all
  // ones carries into a new digit. The characteristic can only rise, so no underflow mask is
  // needed.
  const uint64_t with_rounding_bit = low_half(number.fraction >> (4 * (Digits - ResultDigits) - 1));
  const Number<ResultDigits> rounded{number.minus, number.characteristic,
                                     (with_rounding_bit + 1) >> 1};
  return check_range(without_carry(rounded), {});
}

// The templates are defined in this source file, so callers can link only to the combinations
// instantiated here.
template Outcome<kShort> add(Number<kShort>, Number<kShort>, Normalization, Masks);
template Outcome<kLong> add(Number<kLong>, Number<kLong>, Normalization, Masks);
template Outcome<kExtended> add(Number<kExtended>, Number<kExtended>, Normalization, Masks);
template unsigned compare(Number<kShort>, Number<kShort>);
template unsigned compare(Number<kLong>, Number<kLong>);
template Outcome<kLong> multiply<kLong>(Number<kShort>, Number<kShort>, Masks);
template Outcome<kLong> multiply<kLong>(Number<kLong>, Number<kLong>, Masks);
template Outcome<kExtended> multiply<kExtended>(Number<kLong>, Number<kLong>, Masks);
template Outcome<kExtended> multiply<kExtended>(Number<kExtended>, Number<kExtended>, Masks);
template Outcome<kShort> divide(Number<kShort>, Number<kShort>, Masks);
template Outcome<kLong> divide(Number<kLong>, Number<kLong>, Masks);
template Outcome<kShort> halve(Number<kShort>, Masks);
template Outcome<kLong> halve(Number<kLong>, Masks);
template Outcome<kShort> round<kShort>(Number<kLong>);
template Outcome<kLong> round<kLong>(Number<kExtended>);

}  // namespace tormel::engine::s370x::hfp
