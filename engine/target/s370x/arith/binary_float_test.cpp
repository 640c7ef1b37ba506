// The host is the oracle here: its floating-point unit for the short and long formats, and the
// compiler's and the C library's 128-bit arithmetic for the extended one.

#include "engine/target/s370x/arith/binary_float.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace tormel::engine::s370x::bfp {
namespace {

// A size other than 4 or 8 falls through to the extended format, which is how the 16-byte
// __float128 gets it.
template <typename T>
constexpr Format kFormatOf = sizeof(T) == 4   ? kShort
                             : sizeof(T) == 8 ? kLong
                                              : kExtended;

// Encoded numbers are right-aligned in Bits, so taking the first `sizeof value` bytes works only
// on a little-endian host, where the low-order bytes come first.
template <typename T>
T to_host(Bits bits) {
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

template <typename T>
Bits from_host(T value) {
  // Starting from zero matters for the narrow formats: memcpy fills only the low bytes, and the
  // results are later compared as whole Bits.
  Bits bits = 0;
  std::memcpy(&bits, &value, sizeof value);
  return bits;
}

// One overload per type, so that the root is rounded once, in the operand's own precision. Going
// through a wider type would round twice.
float host_sqrt(float x) { return sqrtf(x); }
double host_sqrt(double x) { return sqrt(x); }
__float128 host_sqrt(__float128 x) { return sqrtf128(x); }

struct Mode {
  Rounding rounding;
  int host;
};

// Rounding to odd is truncation, with the last bit set if the result is inexact.
constexpr Mode kModes[] = {{Rounding::kNearestEven, FE_TONEAREST},
                           {Rounding::kTowardZero, FE_TOWARDZERO},
                           {Rounding::kTowardPlus, FE_UPWARD},
                           {Rounding::kTowardMinus, FE_DOWNWARD},
                           {Rounding::kToOdd, FE_TOWARDZERO}};

struct Outcome {
  Bits bits;
  uint8_t flags;
};

// Runs `compute` under the given host rounding mode and translates the exceptions it raised. The
// flags are cleared before and read right after the computation, and the mode goes back to
// nearest, because the callers do host arithmetic of their own between calls.
template <typename Compute>
Outcome on_host(int mode, Compute compute) {
  std::fesetround(mode);
  std::feclearexcept(FE_ALL_EXCEPT);
  const Bits bits = from_host(compute());
  const auto flag = [](int host, uint8_t ours) { return std::fetestexcept(host) ? ours : 0; };
  const uint8_t flags = flag(FE_INVALID, kInvalid) | flag(FE_DIVBYZERO, kDivideByZero) |
                        flag(FE_OVERFLOW, kOverflow) | flag(FE_UNDERFLOW, kUnderflow) |
                        flag(FE_INEXACT, kInexact);
  std::fesetround(FE_TONEAREST);
  return {bits, flags};
}

// The host has other rules for which NaN results.
std::string describe(Format format, Outcome outcome) {
  // Two NaNs match whatever their payload and sign, but their flags must still agree. Other
  // results are compared by their bits, which also tells -0 from +0.
  if (unpack(format, outcome.bits).is_nan()) return fmt::format("NaN flags {:02X}", outcome.flags);
  return fmt::format("{:X} flags {:02X}", outcome.bits, outcome.flags);
}

// Holds the operand generators and the comparison with the host. The generator has a fixed seed,
// so a failing test meets the same operands again when it is repeated.
template <typename T>
class BinaryFloat : public testing::Test {
 protected:
  static constexpr Format kFormat = kFormatOf<T>;
  static constexpr int kRounds = 4000;

  uint64_t below(uint64_t limit) { return random_() % limit; }

  // Long runs of ones and zeros give ties, carries and exact results.
  Bits fraction() {
    // One time in three the source is all ones. With 23 fraction bits and a shift of 20, the right
    // shift then leaves 0x7 and the left shift, after the final mask, 0x700000.
    const Bits bits = below(3) == 0 ? ~Bits{0} : join_halves(random_(), random_());
    const Bits all = bits & low_bits(kFormat.fraction_bits());
    const uint64_t shift = below(kFormat.precision + 8);
    const Bits choices[] = {all, all >> shift, all << shift, 0, all};
    return choices[below(5)] & low_bits(kFormat.fraction_bits());
  }

  Bits with_exponent(uint64_t field) {
    // The mask with infinity's exponent bits lets callers pass a field that is out of range or has
    // wrapped below zero. In the short format -1 becomes 0xFF, an infinity or a NaN, and -2
    // becomes 0xFE, the largest finite exponent.
    const Bits exponent = Bits{field} << kFormat.fraction_bits() & kFormat.infinity();
    return (below(2) ? kFormat.sign_bit() : 0) | exponent | fraction();
  }

  // Exponents gather at the ends of each format's range, and around that of `other`.
  Bits number(Bits other = 0) {
    // The bias equals the largest exponent, so this is the exponent field of 1.0.
    const uint64_t one = kFormat.max_exponent();
    // The sign of `other` is still above the exponent here; with_exponent masks it off.
    const uint64_t nearby = low_half(other >> kFormat.fraction_bits());
    const uint64_t narrower = (below(2) ? kShort : kLong).max_exponent();
    // Fields next to `nearby` make subtraction cancel, while those up to precision + 3 above it
    // move the smaller operand across and past the rounding position. The last two choices lie at
    // the overflow and underflow limits of a narrower format, for the conversions.
    const uint64_t choices[] = {below(5) - 2,
                                random_(),
                                one + below(40) - 4,
                                one + below(4) - 2,
                                nearby + below(3) - 1,
                                nearby + below(kFormat.precision + 4),
                                one + narrower + below(2),
                                one - narrower - below(60) + 2};
    return with_exponent(choices[below(std::size(choices))]);
  }

  // Compares `ours(context, a, b, c)` with `host(a, b, c)` on random operands, in every mode.
  template <typename Ours, typename Host>
  void expect_as_on_host(Ours ours, Host host) {
    // The return type of `host` selects the format to round to, so a conversion test needs only a
    // lambda with another return type.
    constexpr Format kResult = kFormatOf<std::invoke_result_t<Host, T, T, T>>;
    for (int i = 0; i < kRounds; ++i) {
      const Bits a = number();
      const Bits b = number(a);
      // One addend in four is the negated, rounded product of the other two operands. A fused
      // multiply-add then cancels down to the product's rounding error, which an implementation
      // that rounds in between would lose.
      const Bits c = below(4) ? number(a) : from_host<T>(-(to_host<T>(a) * to_host<T>(b)));
      const auto compute = [&] { return host(to_host<T>(a), to_host<T>(b), to_host<T>(c)); };
      // The host detects tininess after rounding, which is the same as before when it truncates.
      const uint8_t underflow = on_host(FE_TOWARDZERO, compute).flags & kUnderflow;
      for (const Mode& mode : kModes) {
        Outcome expected = on_host(mode.host, compute);
        expected.flags |= underflow;
        // If truncation stops at the largest finite number, its last bit is already one; if it
        // gives zero for an inexact result, this makes it the smallest subnormal.
        if (mode.rounding == Rounding::kToOdd && (expected.flags & kInexact)) expected.bits |= 1;
        // A new context for each mode keeps the flags of one rounding out of the next comparison.
        Context context(mode.rounding);
        const Bits bits = context.round(
            kResult, ours(context, unpack(kFormat, a), unpack(kFormat, b), unpack(kFormat, c)));
        ASSERT_EQ(describe(kResult, {bits, context.flags()}), describe(kResult, expected))
            << fmt::format("{:X} {:X} {:X} mode {}", a, b, c, static_cast<int>(mode.rounding));
      }
    }
  }

  // Adapts two-operand functions to the three-operand comparison; the third operand is still
  // drawn, but ignored.
  template <typename Host>
  void expect_binary(Number (*ours)(Context&, const Number&, const Number&), Host host) {
    expect_as_on_host(
        [=](Context& context, Number a, Number b, Number) { return ours(context, a, b); },
        [=](T a, T b, T) { return host(a, b); });
  }

  template <typename Host>
  void expect_unary(Number (*ours)(Context&, const Number&), Host host) {
    expect_as_on_host([=](Context& context, Number a, Number, Number) { return ours(context, a); },
                      [=](T a, T, T) { return host(a); });
  }

  std::mt19937_64 random_{754};
};

template <typename T>
using NarrowBinaryFloat = BinaryFloat<T>;

using AllFormats = testing::Types<float, double, __float128>;
using NarrowFormats = testing::Types<float, double>;
// A typed suite has a single list of types, so the tests limited to float and double run under the
// alias as a second suite name.
TYPED_TEST_SUITE(BinaryFloat, AllFormats);
TYPED_TEST_SUITE(NarrowBinaryFloat, NarrowFormats);

TYPED_TEST(BinaryFloat, AddsAndSubtracts) {
  this->expect_binary(add, std::plus<>());
  this->expect_binary(subtract, std::minus<>());
}

TYPED_TEST(BinaryFloat, MultipliesAndDivides) {
  this->expect_binary(multiply, std::multiplies<>());
  this->expect_binary(divide, std::divides<>());
}

TYPED_TEST(BinaryFloat, TakesSquareRoots) {
  // The overload is chosen by the parameter's type, so the lambda is needed to pass host_sqrt on.
  this->expect_unary(square_root, [](TypeParam a) { return host_sqrt(a); });
}

TYPED_TEST(BinaryFloat, ChangesFormat) {
  // These are plain conditions, so all three lambdas compile for each type, and the one that would
  // convert a format to itself is skipped when the test runs.
  if (sizeof(TypeParam) != 4) this->expect_unary(load, [](TypeParam a) -> float { return a; });
  if (sizeof(TypeParam) != 8) this->expect_unary(load, [](TypeParam a) -> double { return a; });
  if (sizeof(TypeParam) != 16)
    this->expect_unary(load, [](TypeParam a) -> __float128 { return a; });
}

TYPED_TEST(BinaryFloat, ComparesAndRoundsToIntegers) {
  constexpr Format kFormat = kFormatOf<TypeParam>;
  const std::pair<Rounding, __float128 (*)(__float128)> roundings[] = {
      {Rounding::kNearestEven, roundevenf128},
      {Rounding::kNearestAway, roundf128},
      {Rounding::kTowardZero, truncf128},
      {Rounding::kTowardPlus, ceilf128},
      {Rounding::kTowardMinus, floorf128}};
  // The 16000 rounds take the five roundings in turn, 3200 for each.
  for (int i = 0; i < 4 * this->kRounds; ++i) {
    const Bits a = this->number();
    const Bits b = this->number(a);
    SCOPED_TRACE(fmt::format("{:X} {:X}", a, b));
    const auto x = to_host<TypeParam>(a);
    const auto y = to_host<TypeParam>(b);
    const Number number = unpack(kFormat, a);
    const auto& [rounding, host_round] = roundings[i % std::size(roundings)];
    Context context(rounding);
    // With a NaN on either side all three host comparisons are false, which leaves code 3 for
    // unordered.
    ASSERT_EQ(compare(context, number, unpack(kFormat, b)), x == y ? 0 : x < y ? 1 : x > y ? 2 : 3);
    if (number.is_nan()) continue;

    // Drops any flags from the comparison, since the flags are checked for equality below.
    context = Context(rounding);
    // Widening to 128 bits is exact, and the rounded integer is representable in the operand's own
    // format, so the way back does not round again.
    const TypeParam integral = host_round(x);
    ASSERT_TRUE(context.round(kFormat, round_to_integral(context, number)) == from_host(integral));
    ASSERT_EQ(context.flags(), integral == x ? 0 : kInexact);

    const Integer integer = to_integer(context, number, INT32_MIN, INT32_MAX);
    // The limit is written as 2^31 because INT32_MAX is not representable in the short format: it
    // would become 2^31 there and let in a value that the cast cannot hold. A result that does not
    // fit is expected to saturate on the side of x's sign, with code 3.
    const bool fits = integral >= -0x1p31 && integral < 0x1p31;
    ASSERT_EQ(integer.value, fits ? static_cast<int32_t>(integral) : x < 0 ? INT32_MIN : INT32_MAX);
    ASSERT_EQ(integer.cc == 3, !fits);
  }
}

TYPED_TEST(NarrowBinaryFloat, MultipliesAndAdds) {
  using T = TypeParam;
  // The host does not call zero times infinity invalid when the addend is a quiet NaN.
  const auto ours = [](Context& context, Number a, Number b, Number c) {
    // Both sides put a zero in place of a NaN addend, so the invalid flag for zero times infinity
    // can still be compared.
    return multiply_add(context, a, b, c.is_nan() ? Number{} : c);
  };
  this->expect_as_on_host(ours, [](T a, T b, T c) {
    return std::fma(a, b, unpack(kFormatOf<T>, from_host(c)).is_nan() ? T{0} : c);
  });
}

// Repeating a partial division ends at the remainder that the C library gives.
TYPED_TEST(NarrowBinaryFloat, DividesToInteger) {
  using T = TypeParam;
  constexpr Format kFormat = kFormatOf<T>;
  for (int i = 0; i < 4 * this->kRounds; ++i) {
    const Bits b = this->number();
    // The dividend's exponent is often drawn around the divisor's, which gives quotients near one
    // as well as long ones.
    const Bits a = this->number(b);
    SCOPED_TRACE(fmt::format("{:X} {:X}", a, b));
    const T divisor = to_host<T>(b);
    const bool nearest = i % 2 == 0;
    IntegerDivision step{.remainder = a};
    do {
      // Saved before `step` is overwritten, as the check below needs the dividend of this step and
      // not the new remainder.
      const T dividend = to_host<T>(step.remainder);
      Context context(Rounding::kNearestEven);
      step =
          divide_to_integer(context, kFormat, unpack(kFormat, step.remainder), unpack(kFormat, b),
                            nearest ? Rounding::kNearestEven : Rounding::kTowardZero);
      // The fused operation does not round the product, so it can check a step's quotient against
      // its remainder. An infinite divisor is left out because zero times infinity would make the
      // expected value a NaN, which equals nothing.
      if (step.cc % 2 == 0 && std::isfinite(divisor)) {
        ASSERT_EQ(std::fma(-to_host<T>(step.quotient), divisor, dividend),
                  to_host<T>(step.remainder));
      }
    } while (step.cc >= 2);
    // For 7 and 4 the nearest quotient is 2 and the remainder -1, while truncation gives 1 and 3.
    T expected =
        nearest ? std::remainder(to_host<T>(a), divisor) : std::fmod(to_host<T>(a), divisor);
    // A zero has the dividend's sign, which glibc's remainder() sometimes loses.
    if (expected == 0) expected = std::copysign(expected, to_host<T>(a));
    // The flags are left at zero on both sides, so only the remainders are compared.
    ASSERT_EQ(describe(kFormat, {step.remainder}), describe(kFormat, {from_host(expected)}));
  }
}

}  // namespace
}  // namespace tormel::engine::s370x::bfp
