/*
 * Computes on unpacked numbers whose leading one sits at a fixed bit, so that magnitudes compare
 * and align as plain integers. Most operations first settle NaNs, then infinities and zeros, and
 * only then calculate. Inexact results carry a sticky lowest bit and are normalized by
 * Number::scaled; rounding to a format is left to Context::round. Subtraction and fused
 * multiplication end in add, while divide_to_integer does its own truncation, rounding and
 * packing. Exceptions go into the caller's Context.
 */
#include "engine/target/s370x/arith/binary_float.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <tuple>

namespace tormel::engine::s370x::bfp {
namespace {

constexpr int kLeadingBit = Number::kLeadingBit;
constexpr Uint128 kQuietBit = Number::kQuietBit;

// Quotients and roots get the bits of the widest format, a rounding bit, and one for a leading
// zero; the sticky bit comes below them.
constexpr int kDevelopedBits = kExtended.precision + 2;

bool is_zero(const Number& a) { return a.kind == Kind::kZero; }
bool is_infinite(const Number& a) { return a.kind == Kind::kInfinity; }

// The exponent of a finite number's bit 0.
int scale_of(const Number& a) { return a.exponent - kLeadingBit; }

// The default NaN: positive, with only the quiet bit set in its fraction.
Number invalid(Context& context) {
  context.signal(kInvalid);
  return {Kind::kQuietNan, false, 0, kQuietBit};
}

// The result when an operand is a NaN: the first signaling one, else the first quiet one.
std::optional<Number> propagate_nan(Context& context, std::initializer_list<Number> operands) {
  // The kinds form the outer loop, so a signaling NaN in second place wins over a quiet one in
  // first place. Passing it through load signals invalid and makes it quiet.
  for (const Kind kind : {Kind::kSignalingNan, Kind::kQuietNan}) {
    const auto* nan = std::ranges::find(operands, kind, &Number::kind);
    if (nan != operands.end()) return load(context, *nan);
  }
  return std::nullopt;
}

// Negative, zero or positive as |a| is less than, equal to or greater than |b|. No NaNs.
int compare_magnitudes(const Number& a, const Number& b) {
  // Kind decides first, then the exponent. The significands can be compared last because the
  // leading one of a finite number is at the same bit in both.
  const auto key = [](const Number& n) { return std::tuple(n.kind, n.exponent, n.significand); };
  return (key(a) > key(b)) - (key(a) < key(b));
}

// Needs |larger| >= |smaller|, no NaN and no infinities of opposite sign. Both significands are
// below 2^127, so their sum fits into 128 bits, and the difference cannot go below zero.
Number add_ordered(Rounding rounding, const Number& larger, const Number& smaller) {
  const bool opposite = larger.minus != smaller.minus;
  // Equal magnitudes of opposite sign, zeros included, cancel to +0, or to -0 when rounding toward
  // minus.
  if (opposite && compare_magnitudes(larger, smaller) == 0) {
    return {Kind::kZero, rounding == Rounding::kTowardMinus};
  }
  if (is_infinite(larger) || is_zero(smaller)) return larger;
  const Uint128 aligned =
      shift_right_sticky(smaller.significand, larger.exponent - smaller.exponent);
  return Number::scaled(larger.minus,
                        opposite ? larger.significand - aligned : larger.significand + aligned,
                        scale_of(larger));
}

bool is_zero_times_infinity(const Number& a, const Number& b) {
  return (is_zero(a) && is_infinite(b)) || (is_infinite(a) && is_zero(b));
}

// An integer quotient truncated to the format's precision, and the exact remainder.
struct TruncatedDivision {
  Uint128 quotient = 0;
  int quotient_scale = 0;  // Not zero when bits of the integer part had to be left out.
  Number remainder;
};

// Needs a finite, non-zero b, and operands that fit the format, so that dropping the unused bits
// loses nothing. For 10 / 3 the exponents 3 and 1 give a distance of 2; as 1.25 < 1.5 the quotient
// has 2 bits. It comes out as 3, and the remainder as 1.
TruncatedDivision divide_truncating(Format format, const Number& a, const Number& b) {
  if (compare_magnitudes(a, b) < 0) return {.remainder = a};
  const int distance = a.exponent - b.exponent;
  const int quotient_bits = distance + (a.significand >= b.significand);
  const int scale = std::max(0, quotient_bits - format.precision);
  const int unused_bits = kLeadingBit - format.fraction_bits();
  // The shift is at most the format's precision. For the long format the dividend thus has up to
  // 106 bits; the extended format would not fit.
  const Uint128 dividend = a.significand >> unused_bits << (distance - scale);
  const Uint128 divisor = b.significand >> unused_bits;
  return {dividend / divisor, scale,
          Number::scaled(a.minus, dividend % divisor, scale_of(b) + unused_bits + scale)};
}

// Turns a final truncated quotient into a rounded one.
void round_quotient(Context& context, TruncatedDivision& division, const Number& divisor,
                    Rounding rounding) {
  // Doubling the remainder and comparing it with the divisor tells on which side of one half the
  // dropped part lies, without a further division.
  Number doubled = division.remainder;
  ++doubled.exponent;
  const bool minus = doubled.minus != divisor.minus;
  const bool odd = (division.quotient & 1) != 0;
  if (!rounds_up(rounding, minus, odd, compare_magnitudes(doubled, divisor))) return;
  ++division.quotient;
  // Keeps remainder = a - quotient * b true. For 11 / 3, quotient 3 and remainder 2 become 4 and
  // -1 when rounding to nearest, as 2 * 2 exceeds 3.
  division.remainder = add(context, division.remainder, minus ? divisor : divisor.negated());
}

}  // namespace

Number load(Context& context, const Number& a) {
  if (a.kind != Kind::kSignalingNan) return a;
  context.signal(kInvalid);
  return {Kind::kQuietNan, a.minus, 0, a.significand | kQuietBit};
}

Number add(Context& context, const Number& a, const Number& b) {
  if (const auto nan = propagate_nan(context, {a, b})) return *nan;
  if (is_infinite(a) && is_infinite(b) && a.minus != b.minus) return invalid(context);
  // Puts the larger magnitude first, as add_ordered requires.
  return compare_magnitudes(a, b) >= 0 ? add_ordered(context.rounding(), a, b)
                                       : add_ordered(context.rounding(), b, a);
}

Number subtract(Context& context, const Number& a, const Number& b) {
  return add(context, a, b.negated());
}

Number multiply(Context& context, const Number& a, const Number& b) {
  if (const auto nan = propagate_nan(context, {a, b})) return *nan;
  if (is_zero_times_infinity(a, b)) return invalid(context);
  const bool minus = a.minus != b.minus;
  if (is_infinite(a) || is_infinite(b)) return {Kind::kInfinity, minus};
  // The product's leading one is at bit 252 or 253, so the high half keeps at least 125 bits and
  // the low half is needed only for the sticky bit. A zero operand gives a zero product, which
  // scaled turns into a signed zero.
  const Uint256 product = multiply_wide(a.significand, b.significand);
  return Number::scaled(minus, product.high | (product.low != 0), scale_of(a) + scale_of(b) + 128);
}

Number multiply_add(Context& context, const Number& a, const Number& b, const Number& addend) {
  // Tested before the NaNs, so zero times infinity is invalid even when the addend is a quiet NaN.
  if (is_zero_times_infinity(a, b)) return invalid(context);
  if (const auto nan = propagate_nan(context, {a, b, addend})) return *nan;
  // Short and long significands have at least 74 zero bits at the bottom, so the low 128 bits of
  // their product are zero and add receives it exactly. That makes the operation fused.
  return add(context, multiply(context, a, b), addend);
}

Number divide(Context& context, const Number& a, const Number& b) {
  if (const auto nan = propagate_nan(context, {a, b})) return *nan;
  // NaNs are gone by now, so this catches zero by zero and infinity by infinity.
  if (a.kind == b.kind && a.kind != Kind::kFinite) return invalid(context);
  const bool minus = a.minus != b.minus;
  if (is_zero(a) || is_infinite(b)) return {Kind::kZero, minus};
  // Comes before the test for a zero divisor: infinity divided by zero gives infinity without
  // signalling.
  if (is_infinite(a)) return {Kind::kInfinity, minus};
  if (is_zero(b)) {
    context.signal(kDivideByZero);
    return {Kind::kInfinity, minus};
  }
  Uint128 quotient = 0;
  Uint128 remainder = a.significand;
  // Long division, one bit a turn. The remainder stays below twice the divisor, hence below 2^128.
  // Each turn leaves bit 0 of the quotient free, and after the last one it takes the sticky bit.
  for (int i = 0; i < kDevelopedBits; ++i) {
    const bool bit = remainder >= b.significand;
    quotient = (quotient | bit) << 1;
    remainder = (bit ? remainder - b.significand : remainder) << 1;
  }
  return Number::scaled(minus, quotient | (remainder != 0),
                        a.exponent - b.exponent - kDevelopedBits);
}

Number square_root(Context& context, const Number& a) {
  // Zero is handled before the sign is tested, so the root of -0 is -0 and not an invalid
  // operation.
  if (a.is_nan() || is_zero(a)) return load(context, a);
  if (a.minus) return invalid(context);
  if (is_infinite(a)) return a;
  // With an even exponent the radicand lies in [1, 4); each root bit uses up its two leading bits.
  Uint128 radicand = a.significand << (a.exponent & 1);
  Uint128 root = 0;
  Uint128 remainder = 0;
  for (int i = 0; i < kDevelopedBits; ++i, radicand <<= 2) {
    remainder = remainder << 2 | radicand >> kLeadingBit;
    // Appending a 1 to root r adds 4r + 1 to its square at this scale, so the bit is set when the
    // remainder covers that. For 9 = 2.25 * 2^2, the pairs 10 and 01 meet the trials 1 and 5: the
    // root is 1.1 in binary, or 1.5, times 2.
    const Uint128 trial = root << 2 | 1;
    const bool bit = remainder >= trial;
    if (bit) remainder -= trial;
    root = root << 1 | bit;
  }
  return Number::scaled(false, root << 1 | (remainder != 0), (a.exponent >> 1) - kDevelopedBits);
}

Number round_to_integral(Context& context, const Number& a) {
  const auto [integral, inexact] = context.to_integral(load(context, a));
  if (inexact) context.signal(kInexact);
  return integral;
}

unsigned condition_code(const Number& a) {
  if (a.is_nan()) return 3;
  return is_zero(a) ? 0 : a.minus ? 1 : 2;
}

unsigned compare(Context& context, const Number& a, const Number& b) {
  // Called for its signal; the NaN itself is not used.
  if (propagate_nan(context, {a, b})) return 3;
  if (is_zero(a) && is_zero(b)) return 0;
  if (a.minus != b.minus) return a.minus ? 1 : 2;
  const int order = compare_magnitudes(a, b);
  // Among negative numbers the larger magnitude is the lower value: -3 against -2 gives 1.
  return order == 0 ? 0 : (order < 0) != a.minus ? 1 : 2;
}

unsigned data_class(Format format, const Number& a) {
  const unsigned plus_bit = [&] {
    switch (a.kind) {
      case Kind::kZero:
        return 0x800;
      case Kind::kFinite:
        return a.exponent >= format.min_exponent() ? 0x200 : 0x080;
      case Kind::kInfinity:
        return 0x020;
      case Kind::kQuietNan:
        return 0x008;
      case Kind::kSignalingNan:
        break;
    }
    return 0x002;
  }();
  // The bit for a negative number is just to the right of that for a positive one of the same
  // class: 0x800 for +0, 0x400 for -0.
  return plus_bit >> a.minus;
}

Number from_integer(int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  // Negating the unsigned copy also works for the lowest int64_t, whose magnitude 2^63 has no
  // signed form.
  return Number::scaled(value < 0, value < 0 ? -bits : bits, 0);
}

Integer to_integer(Context& context, const Number& a, int64_t lowest, int64_t highest) {
  if (is_zero(a)) return {0, 0};
  // Below 2^32 the rounded magnitude surely fits into int64_t; the range proper is tested after
  // rounding, so 2147483647.5 may pass or fail by the mode.
  if (a.kind == Kind::kFinite && a.exponent < 32) {
    const auto [integral, inexact] = context.to_integral(a);
    const auto magnitude = static_cast<int64_t>(integral.significand >> -scale_of(integral));
    const int64_t value = a.minus ? -magnitude : magnitude;
    if (value >= lowest && value <= highest) {
      if (inexact) context.signal(kInexact);
      // The code describes the operand before rounding: 0.25 rounded to 0 still gives 2.
      return {value, condition_code(a)};
    }
  }
  // When invalid is enabled it traps, and the inexact signal after it is then ignored.
  context.signal(kInvalid);
  context.signal(kInexact);
  return {a.minus || a.is_nan() ? lowest : highest, 3};
}

IntegerDivision divide_to_integer(Context& context, Format format, const Number& a, const Number& b,
                                  Rounding quotient_rounding) {
  auto nan = propagate_nan(context, {a, b});
  if (!nan && (is_infinite(a) || is_zero(b))) nan = invalid(context);
  if (nan) return {pack(format, *nan), pack(format, *nan), 1};
  const bool minus = a.minus != b.minus;
  if (is_infinite(b)) return {pack(format, a), pack(format, {Kind::kZero, minus}), 0};

  TruncatedDivision division = divide_truncating(format, a, b);
  const bool exact = is_zero(division.remainder);
  // Bits left out matter only with a remainder. In the short format 2^30 / 3 has a 29-bit
  // quotient, 5 bits too many, so the truncated quotient and its remainder are returned as
  // partial.
  const bool partial = !exact && division.quotient_scale != 0;
  if (!exact && !partial) round_quotient(context, division, b, quotient_rounding);

  Number quotient = Number::scaled(minus, division.quotient, division.quotient_scale);
  const bool overflow = quotient.exponent > format.max_exponent();
  // Brings a quotient beyond the format's range back into it, by 192 in the short format; bit 0 of
  // the condition code reports this.
  if (overflow) quotient.exponent -= format.trap_scale();
  return {partial ? pack(format, division.remainder) : context.round(format, division.remainder),
          pack(format, quotient), (partial ? 2U : 0U) | overflow};
}

}  // namespace tormel::engine::s370x::bfp
