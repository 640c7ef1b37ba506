/*
 * Multiplies, divides and shifts packed-decimal numbers of up to 31 digits. Products and quotients
 * go through binary: the digits are converted in halves of 16, computed on as 128-bit integers and
 * converted back, while shifts work on the digits directly.
 */
#include "engine/target/s370x/arith/packed_decimal.h"

namespace tormel::engine::s370x::decimal {
namespace {

constexpr uint64_t kEightDigits = 100'000'000;
constexpr uint64_t kSixteenDigits = kEightDigits * kEightDigits;

Uint128 long_to_binary(Uint128 digits) {
  return Uint128{to_binary(high_half(digits))} * kSixteenDigits + to_binary(low_half(digits));
}

// REQUIRES: value is less than 10^32, so that both halves have at most 16 digits.
Uint128 long_to_digits(Uint128 value) {
  if (value < kSixteenDigits) return to_digits(low_half(value));
  return join_halves(to_digits(low_half(value / kSixteenDigits)),
                     to_digits(low_half(value % kSixteenDigits)));
}

bool fits(Uint128 digits, unsigned length) { return digits <= digit_mask<Uint128>(length); }

}  // namespace

// Merges neighbouring groups of 1, 2, 4 and 8 digits.
uint64_t to_binary(uint64_t digits) {
  // A tens digit counts 16 in the word but is worth 10, so 6 is taken off for each: 0x42 is 66,
  // less 4 * 6 gives 42. The later steps do the same for wider groups.
  digits -= (digits >> 4 & 0x0F0F'0F0F'0F0F'0F0F) * (0x10 - 10);
  digits -= (digits >> 8 & 0x00FF'00FF'00FF'00FF) * (0x100 - 100);
  digits -= (digits >> 16 & 0x0000'FFFF'0000'FFFF) * (0x1'0000 - 10'000);
  return digits - (digits >> 32) * (0x1'0000'0000 - kEightDigits);
}

uint64_t to_digits(uint64_t value) {
  uint64_t digits = 0;
  for (int shift = 0; value != 0; shift += 4, value /= 10) digits |= value % 10 << shift;
  return digits;
}

std::optional<Uint128> multiply(LongNumber multiplicand, unsigned length, LongNumber multiplier,
                                unsigned multiplier_length) {
  // This also bounds the product to 2 * length - 2 digits, so it cannot overflow its field.
  if (!fits(multiplicand.digits, length - multiplier_length)) return std::nullopt;
  const Uint128 product = long_to_binary(multiplicand.digits) * long_to_binary(multiplier.digits);
  // A zero product keeps the sign derived from the operands.
  return pack<Uint128>({long_to_digits(product), multiplicand.minus != multiplier.minus});
}

std::optional<Uint128> divide(LongNumber dividend, unsigned length, LongNumber divisor,
                              unsigned divisor_length) {
  if (divisor.digits == 0) return std::nullopt;
  const Uint128 numerator = long_to_binary(dividend.digits);
  const Uint128 denominator = long_to_binary(divisor.digits);
  const LongNumber quotient{long_to_digits(numerator / denominator),
                            dividend.minus != divisor.minus};
  if (!fits(quotient.digits, length - divisor_length)) return std::nullopt;
  // The remainder takes the dividend's sign, even when it is zero.
  const LongNumber remainder{long_to_digits(numerator % denominator), dividend.minus};
  return pack(quotient) << 8 * divisor_length | pack(remainder);
}

Outcome<Uint128> shift_and_round(LongNumber number, unsigned length, int amount,
                                 unsigned rounding_digit) {
  if (amount < 0) {
    // Leaves the last dropped digit in the lowest place, where the rounding digit can carry out of
    // it. Shifting 1257 right by 2 with 5 gives 125, then 130, then 13.
    const Uint128 with_last_dropped = number.digits >> 4 * (-amount - 1);
    const Uint128 rounded = detail::add_digits<Uint128>(with_last_dropped, rounding_digit);
    return fit<Uint128>({rounded >> 4, number.minus}, length);
  }
  const Uint128 kept = number.digits << 4 * amount & digit_mask<Uint128>(length);
  const LongNumber shifted{kept, number.minus};
  // Shifting back shows whether digits were lost; `fit` could not tell, as `kept` is already cut
  // to the field.
  if (kept >> 4 * amount != number.digits) return {pack(shifted), kOverflowCode};
  return fit(shifted, length);
}

}  // namespace tormel::engine::s370x::decimal
