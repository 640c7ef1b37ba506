/*
 * Converts between encoded formats and unpacked numbers, and rounds the latter under a mode and a
 * set of enabled exceptions. unpack and Number::scaled bring the leading one to its fixed bit;
 * Context::round cuts the significand to the format, signals what happened and hands the result to
 * pack. Signals go to the flags or, when enabled, to the trap, which changes the result that round
 * delivers for overflow and underflow.
 */
#include "engine/target/s370x/arith/binary_float_context.h"

namespace tormel::engine::s370x::bfp {
namespace {

constexpr int kLeadingBit = Number::kLeadingBit;

Bits pack_magnitude(Format format, const Number& number) {
  const Bits significand = number.significand >> (kLeadingBit - format.fraction_bits());
  if (number.kind == Kind::kZero) return 0;
  if (number.kind != Kind::kFinite) return format.infinity() | significand;
  // For 1.0 in the short format this is 126; the leading one at bit 23 adds 1, giving the biased
  // exponent 127. Below the minimum the significand moves right instead, and the exponent field
  // stays zero.
  const int above_minimum = number.exponent - format.min_exponent();
  if (above_minimum < 0) return significand >> -above_minimum;
  // The leading one raises the biased exponent by the one that the smallest normal numbers have.
  return (static_cast<Bits>(above_minimum) << format.fraction_bits()) + significand;
}

}  // namespace

Number Number::scaled(bool minus, Uint128 magnitude, int scale) {
  if (magnitude == 0) return {Kind::kZero, minus};
  // Moves the leading one to its fixed bit from either side. Magnitude 5 with scale 0 has its
  // leading one at bit 2, so the exponent is 2.
  const int leading = significant_bits(magnitude) - 1;
  return {Kind::kFinite, minus, scale + leading,
          leading > kLeadingBit ? shift_right_sticky(magnitude, leading - kLeadingBit)
                                : magnitude << (kLeadingBit - leading)};
}

Uint128 shift_right_sticky(Uint128 value, int count) {
  // A shift by the full width or more is undefined in C++, so only the sticky bit is returned.
  if (count >= 128) return value != 0;
  return value >> count | ((value & low_bits(count)) != 0);
}

Number unpack(Format format, Bits bits) {
  const bool minus = (bits & format.sign_bit()) != 0;
  const Bits fraction = bits & low_bits(format.fraction_bits());
  const Bits exponent_field = bits & format.infinity();
  if (exponent_field == format.infinity()) {
    if (fraction == 0) return {Kind::kInfinity, minus};
    // Puts the leftmost fraction bit at kQuietBit, whatever the format.
    const Uint128 payload = fraction << (kLeadingBit - format.fraction_bits());
    return {(payload & Number::kQuietBit) != 0 ? Kind::kQuietNan : Kind::kSignalingNan, minus, 0,
            payload};
  }
  const int smallest_unit = format.min_exponent() - format.fraction_bits();
  // Subnormal numbers have no implied one; a zero fraction becomes a signed zero in scaled.
  if (exponent_field == 0) return Number::scaled(minus, fraction, smallest_unit);
  const int biased = static_cast<int>(exponent_field >> format.fraction_bits());
  return Number::scaled(minus, fraction | Bits{1} << format.fraction_bits(),
                        smallest_unit + biased - 1);
}

Bits pack(Format format, const Number& number) {
  return (number.minus ? format.sign_bit() : 0) | pack_magnitude(format, number);
}

// The directed modes need only the sign, because the dropped part is known to be non-zero. kToOdd
// adds one to an even last bit, so the result is odd whenever something was dropped.
bool rounds_up(Rounding rounding, bool minus, bool odd, int against_half) {
  switch (rounding) {
    case Rounding::kNearestEven:
      return against_half > 0 || (against_half == 0 && odd);
    case Rounding::kNearestAway:
      return against_half >= 0;
    case Rounding::kTowardPlus:
      return !minus;
    case Rounding::kTowardMinus:
      return minus;
    case Rounding::kToOdd:
      return !odd;
    case Rounding::kTowardZero:
      break;
  }
  return false;
}

void Context::signal(uint8_t exception) {
  // After a trap nothing more is recorded, so the order of calls decides which enabled exception
  // is kept.
  if (trap_ != 0 || (exception == kInexact && !report_inexact_)) return;
  (is_enabled(exception) ? trap_ : flags_) |= exception;
}

Context::Rounded Context::to_multiple(const Number& number, int unit) const {
  const int dropped_bits = unit - (number.exponent - kLeadingBit);
  if (dropped_bits < 2) return {number, false};
  // Counts in quarters of the unit, with everything lower folded into the last bit. 2.75 is 11
  // quarters: 2 units and 3 quarters, which is more than half. 2.5 leaves exactly 2 quarters, a
  // tie.
  const Uint128 quarters = shift_right_sticky(number.significand, dropped_bits - 2);
  const int dropped_quarters = static_cast<int>(quarters & 3);
  if (dropped_quarters == 0) return {number, false};
  const Uint128 units = quarters >> 2;
  const bool up = rounds_up(rounding_, number.minus, (units & 1) != 0, dropped_quarters - 2);
  // A carry out of the top bit, or a result of zero units, is put in order by scaled.
  return {Number::scaled(number.minus, units + up, unit), true};
}

Context::Rounded Context::to_integral(const Number& number) const {
  return number.kind == Kind::kFinite ? to_multiple(number, 0) : Rounded{number, false};
}

Bits Context::overflow_result(Format format, bool minus) const {
  // The largest finite number is odd, and an overflow lies beyond the half-way point.
  const bool infinite = rounds_up(rounding_, minus, true, 1);
  // One less than the encoding of infinity is the largest finite number: 0x7F7FFFFF in the short
  // format.
  return (minus ? format.sign_bit() : 0) | (infinite ? format.infinity() : format.infinity() - 1);
}

Bits Context::round(Format format, const Number& number) {
  return round(format, number, format, format.trap_scale());
}

Bits Context::round_narrower(Format target, Format source, const Number& number) {
  return round(target, number, source, (source.max_exponent() + 1) / 2);
}

Bits Context::round(Format format, const Number& number, Format trap_format, int trap_scale) {
  if (number.kind != Kind::kFinite) return pack(format, number);
  const bool tiny = number.exponent < format.min_exponent();
  // With underflow disabled, a tiny number is rounded at the unit of the smallest normal numbers
  // and loses precision. With it enabled, it keeps full precision, since its exponent is raised
  // below.
  const bool denormalize = tiny && !is_enabled(kUnderflow);
  const int leading = denormalize ? format.min_exponent() : number.exponent;
  auto [rounded, inexact] = to_multiple(number, leading - format.fraction_bits());
  // Tested after rounding, because a carry can raise the exponent past the maximum.
  const bool huge = rounded.exponent > format.max_exponent();

  if (huge) signal(kOverflow);
  // A tiny result that is exact underflows only when the exception is enabled.
  if (tiny && (inexact || !denormalize)) signal(kUnderflow);
  if ((trap_ & (kOverflow | kUnderflow)) != 0) {
    // In the short format an overflow at exponent 130 is delivered at 130 - 192 = -62.
    rounded.exponent += huge ? -trap_scale : trap_scale;
    return pack(trap_format, rounded);
  }
  // An untrapped overflow is inexact even when no bits were dropped, as with 2^128 in the short
  // format.
  if (inexact || huge) signal(kInexact);
  return huge ? overflow_result(format, number.minus) : pack(format, rounded);
}

}  // namespace tormel::engine::s370x::bfp
