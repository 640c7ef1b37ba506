#pragma once

#include <cstdint>
#include <optional>

#include "engine/target/s370x/arith/uint128.h"

// Packed-decimal arithmetic. A field is handled as the big-endian value of its bytes, in a `Word`
// that is uint64_t (fields of up to 8 bytes) or Uint128 (up to 16). Lengths are in bytes.
namespace tormel::engine::s370x::decimal {

constexpr unsigned kLargestDigit = 9;
constexpr unsigned kPreferredPlus = 0xC;
constexpr unsigned kPreferredMinus = 0xD;
constexpr unsigned kOverflowCode = 3;

constexpr bool is_sign(unsigned code) { return code > kLargestDigit; }
constexpr bool is_minus_sign(unsigned code) { return code == 0xB || code == kPreferredMinus; }

// One digit per four bits. The sign's place is shifted out, so the leftmost digit of the word is
// free to take a carry.
template <class Word>
struct Number {
  Word digits;
  bool minus;

  constexpr Number negated() const { return {digits, !minus}; }
};

template <class Word>
struct Outcome {
  Word field;
  unsigned cc;
};

namespace detail {

template <class Word>
constexpr Word kEveryDigitOne = ~Word{0} / 15;

// A six in each digit from which a carry or borrow is flagged in the next digit's lowest bit.
template <class Word>
constexpr Word six_correction(Word carries) {
  carries &= kEveryDigitOne<Word> << 4;
  return carries >> 2 | carries >> 3;
}

template <class Word>
constexpr Word add_digits(Word a, Word b) {
  const Word biased = a + (kEveryDigitOne<Word> >> 4) * 6;
  const Word sum = biased + b;
  return sum - six_correction(~(sum ^ biased ^ b));
}

// REQUIRES: a >= b.
template <class Word>
constexpr Word subtract_digits(Word a, Word b) {
  const Word difference = a - b;
  return difference - six_correction(difference ^ a ^ b);
}

}  // namespace detail

template <class Word>
constexpr bool has_valid_sign(Word field) {
  return is_sign(field & 0xF);
}

template <class Word>
constexpr bool has_valid_digits(Word field) {
  const Word digits = field >> 4;
  return (digits & (digits << 1 | digits << 2) & detail::kEveryDigitOne<Word> * 8) == 0;
}

template <class Word>
constexpr bool is_valid(Word field) {
  return has_valid_sign(field) && has_valid_digits(field);
}

template <class Word>
constexpr Number<Word> unpack(Word field) {
  return {field >> 4, is_minus_sign(field & 0xF)};
}

template <class Word>
constexpr Word pack(Number<Word> number) {
  return number.digits << 4 | (number.minus ? kPreferredMinus : kPreferredPlus);
}

// The bits of the digits that a field of `length` bytes holds.
template <class Word>
constexpr Word digit_mask(unsigned length) {
  return low_bits<Word>(8 * length - 4);
}

// Cuts a result to its field. A true zero is plus; what is left of an overflow keeps its sign.
template <class Word>
constexpr Outcome<Word> fit(Number<Word> number, unsigned length) {
  if (number.digits == 0) return {kPreferredPlus, 0};
  const Word kept = number.digits & digit_mask<Word>(length);
  const unsigned cc = kept != number.digits ? kOverflowCode : number.minus ? 1 : 2;
  return {pack<Word>({kept, number.minus}), cc};
}

template <class Word>
constexpr Number<Word> add(Number<Word> a, Number<Word> b) {
  if (a.minus == b.minus) return {detail::add_digits(a.digits, b.digits), a.minus};
  if (a.digits >= b.digits) return {detail::subtract_digits(a.digits, b.digits), a.minus};
  return {detail::subtract_digits(b.digits, a.digits), b.minus};
}

// The condition code of COMPARE DECIMAL.
template <class Word>
constexpr unsigned compare(Number<Word> a, Number<Word> b) {
  if (a.digits == b.digits && (a.minus == b.minus || a.digits == 0)) return 0;
  const bool low = a.minus != b.minus ? a.minus : (a.digits < b.digits) != a.minus;
  return low ? 1 : 2;
}

// Between up to 16 digits and their value.
uint64_t to_binary(uint64_t digits);
uint64_t to_digits(uint64_t value);

using LongNumber = Number<Uint128>;

// The product field, or nothing when the multiplicand has fewer bytes of leading zeros than the
// multiplier is long. REQUIRES: multiplier_length < length.
std::optional<Uint128> multiply(LongNumber multiplicand, unsigned length, LongNumber multiplier,
                                unsigned multiplier_length);

// The quotient field followed by the remainder field, or nothing when the divisor is zero or the
// quotient does not fit. REQUIRES: divisor_length < length.
std::optional<Uint128> divide(LongNumber dividend, unsigned length, LongNumber divisor,
                              unsigned divisor_length);

// Shifts left by `amount` digits (-32 to 31); a right shift rounds with `rounding_digit`.
Outcome<Uint128> shift_and_round(LongNumber number, unsigned length, int amount,
                                 unsigned rounding_digit);

}  // namespace tormel::engine::s370x::decimal
