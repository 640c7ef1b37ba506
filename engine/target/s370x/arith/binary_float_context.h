#pragma once

#include <cstdint>

#include "engine/target/s370x/arith/uint128.h"

// IEEE 754 binary formats and the rounding of exact results into them. Everything is computed in
// integers: the host's unit has neither the 128-bit format, nor two of the rounding modes, nor the
// scaled results that an enabled overflow or underflow delivers.
namespace tormel::engine::s370x::bfp {

// An encoded number of any format, right-aligned.
using Bits = Uint128;

struct Format {
  int precision;  // Significand bits, the implied one included.
  int exponent_bits;

  constexpr int width() const { return precision + exponent_bits; }
  constexpr int fraction_bits() const { return precision - 1; }
  constexpr int max_exponent() const { return (1 << (exponent_bits - 1)) - 1; }
  constexpr int min_exponent() const { return 1 - max_exponent(); }
  // What an enabled overflow takes off the exponent and an enabled underflow adds to it.
  constexpr int trap_scale() const { return 3 << (exponent_bits - 2); }
  constexpr Bits sign_bit() const { return Bits{1} << (width() - 1); }
  constexpr Bits infinity() const { return low_bits(exponent_bits) << fraction_bits(); }
};

inline constexpr Format kShort{24, 8};
inline constexpr Format kLong{53, 11};
inline constexpr Format kExtended{113, 15};

// Zeros, finite numbers and infinities are in the order of their magnitudes.
enum class Kind : uint8_t { kZero, kFinite, kInfinity, kQuietNan, kSignalingNan };

// A number of unbounded range. A finite one is significand * 2^(exponent - kLeadingBit), with the
// leading one at kLeadingBit; bit 0 is set when ones were dropped to its right. A NaN keeps its
// fraction directly below kLeadingBit, so that a change of format keeps the leftmost payload bits.
struct Number {
  static constexpr int kLeadingBit = 126;
  static constexpr Uint128 kQuietBit = Uint128{1} << (kLeadingBit - 1);

  Kind kind = Kind::kZero;
  bool minus = false;
  int exponent = 0;
  Uint128 significand = 0;

  // The number magnitude * 2^scale.
  static Number scaled(bool minus, Uint128 magnitude, int scale);

  bool is_nan() const { return kind == Kind::kQuietNan || kind == Kind::kSignalingNan; }
  // NaNs pass through a subtraction with the sign they have.
  Number negated() const { return {kind, is_nan() ? minus : !minus, exponent, significand}; }
};

Number unpack(Format format, Bits bits);

// Shifts right, recording in bit 0 that ones were dropped.
Uint128 shift_right_sticky(Uint128 value, int count);

enum class Rounding : uint8_t {
  kNearestEven,
  kTowardZero,
  kTowardPlus,
  kTowardMinus,
  kNearestAway,
  kToOdd,  // "Prepare for shorter precision".
};

// The IEEE exceptions, as the bits of the mask and flag bytes of the FPC register.
constexpr uint8_t kInvalid = 0x80;
constexpr uint8_t kDivideByZero = 0x40;
constexpr uint8_t kOverflow = 0x20;
constexpr uint8_t kUnderflow = 0x10;
constexpr uint8_t kInexact = 0x08;

// The rounding mode and the exceptions of one operation.
class Context {
 public:
  explicit Context(Rounding rounding, uint8_t enabled = 0, bool report_inexact = true)
      : rounding_(rounding), enabled_(enabled), report_inexact_(report_inexact) {}

  Rounding rounding() const { return rounding_; }
  bool is_enabled(uint8_t exception) const { return (enabled_ & exception) != 0; }

  // The disabled exceptions that occurred.
  uint8_t flags() const { return flags_; }
  // The enabled exception that occurred, or 0.
  uint8_t trap() const { return trap_; }
  // Whether the trap is of a kind that leaves the operation without a result.
  bool suppressed() const { return (trap_ & (kInvalid | kDivideByZero)) != 0; }

  // Records an exception; a trap ends the operation's recording.
  void signal(uint8_t exception);

  // Rounds and encodes. Tininess is detected before rounding.
  Bits round(Format format, const Number& number);

  // Rounds to a narrower format. After an overflow or underflow trap the result has the target's
  // precision but the source's format, the only one with the range to hold it.
  Bits round_narrower(Format target, Format source, const Number& number);

  // Rounds to an integer, without signalling; `inexact` tells whether the value changed.
  struct Rounded {
    Number number;
    bool inexact;
  };
  Rounded to_integral(const Number& number) const;

 private:
  // Rounds a finite number to a multiple of 2^unit.
  Rounded to_multiple(const Number& number, int unit) const;
  Bits round(Format format, const Number& number, Format trap_format, int trap_scale);
  Bits overflow_result(Format format, bool minus) const;

  Rounding rounding_;
  uint8_t enabled_;
  bool report_inexact_;
  uint8_t flags_ = 0;
  uint8_t trap_ = 0;
};

// REQUIRES: the format holds the number exactly.
Bits pack(Format format, const Number& number);

// Whether a magnitude is rounded up, given that its last kept bit is `odd` and that the dropped
// part is non-zero and less than (negative), equal to (0) or more than (positive) half a unit.
bool rounds_up(Rounding rounding, bool minus, bool odd, int against_half);

}  // namespace tormel::engine::s370x::bfp
