// Binary integer arithmetic at 32 and 64 bits, and the signed comparisons and shifts.

#include "engine/target/s390x/tcg/fixed_point.h"

#include <array>

#include "engine/target/s370x/tcg/fixed_point_instructions.h"
#include "engine/target/s370x/tcg/shift_instructions.h"
#include "engine/target/s390x/tcg/instruction_families.h"

namespace tormel::engine::s390x {

// The shared storage-immediate additions find the interlocked update here, by the processor state.
using fixed::update_interlocked;

namespace {

using namespace fixed;

// The high-word forms: R1's high word = R2's high word with R3's high or low word, as kThird
// reads it. Their low words stay.
template <bool kSubtract, auto kThird>
void add_high(CpuState& env, const Instruction& in) noexcept {
  const int64_t second = static_cast<int32_t>(env.high(in.r2));
  const int64_t third = static_cast<int32_t>(kThird(env, in));
  const int64_t exact = kSubtract ? second - third : second + third;
  env.set_high(in.r1, static_cast<uint32_t>(exact));
  env.cc.set_arithmetic(exact);
}

template <bool kSubtract, auto kThird>
void add_logical_high(CpuState& env, const Instruction& in) noexcept {
  const uint32_t third = kThird(env, in);
  env.set_high(in.r1, add_logical_carry<uint32_t>(env, env.high(in.r2), kSubtract ? ~third : third,
                                                  kSubtract));
}

template <std::integral V>
uint32_t high3(CpuState& env, const Instruction& in) noexcept {
  return static_cast<V>(env.high(in.r3));
}

template <std::integral V>
uint32_t low3(CpuState& env, const Instruction& in) noexcept {
  return static_cast<V>(env.low(in.r3));
}

void add_immediate_high(CpuState& env, const Instruction& in) noexcept {
  const int64_t exact = int64_t{static_cast<int32_t>(env.high(in.r1))} + in.i2;
  env.set_high(in.r1, static_cast<uint32_t>(exact));
  env.cc.set_arithmetic(exact);
}

// ALSIHN leaves the condition code alone.
template <bool kSetsCode>
void add_logical_immediate_high(CpuState& env, const Instruction& in) noexcept {
  if constexpr (kSetsCode) {
    env.set_high(in.r1, add_logical_carry<uint32_t>(env, env.high(in.r1), in.i2, false));
  } else {
    env.set_high(in.r1, env.high(in.r1) + static_cast<uint32_t>(in.i2));
  }
}

// The high-word comparisons: R1's high word with the second operand.
template <std::integral T, auto kSource>
void compare_high(CpuState& env, const Instruction& in) noexcept(kNeverRaises<kSource>) {
  const auto second = static_cast<T>(kSource(env, in));
  env.cc.set_comparison<T>(static_cast<T>(env.high(in.r1)), second);
}

// The rows on high words; those this processor shares with System/370 are listed in
// fixed_point_instructions.h.
constexpr std::array kOwnRows{
    row<add_high<false, high3<int32_t>>, kFixedOverflow>(0xB9C8, "AHHHR", Format::kRRF),
    row<add_high<false, low3<int32_t>>, kFixedOverflow>(0xB9D8, "AHHLR", Format::kRRF),
    row<add_immediate_high, kFixedOverflow>(0xCC08, "AIH", Format::kRIL),
    row<add_logical_high<false, high3<uint32_t>>>(0xB9CA, "ALHHHR", Format::kRRF),
    row<add_logical_high<false, low3<uint32_t>>>(0xB9DA, "ALHHLR", Format::kRRF),
    row<add_logical_immediate_high<true>>(0xCC0A, "ALSIH", Format::kRIL),
    row<add_logical_immediate_high<false>>(0xCC0B, "ALSIHN", Format::kRIL),
    row<add_high<true, high3<int32_t>>, kFixedOverflow>(0xB9C9, "SHHHR", Format::kRRF),
    row<add_high<true, low3<int32_t>>, kFixedOverflow>(0xB9D9, "SHHLR", Format::kRRF),
    row<add_logical_high<true, high3<uint32_t>>>(0xB9CB, "SLHHHR", Format::kRRF),
    row<add_logical_high<true, low3<uint32_t>>>(0xB9DB, "SLHHLR", Format::kRRF),
    row<compare_high<int32_t, high2<int32_t>>>(0xB9CD, "CHHR", Format::kRRE),
    row<compare_high<int32_t, register2<int32_t>>>(0xB9DD, "CHLR", Format::kRRE),
    row<compare_high<int32_t, storage2<int32_t>>, kNoStore>(0xE3CD, "CHF", Format::kRXY),
    row<compare_high<int32_t, immediate2<int32_t>>>(0xCC0D, "CIH", Format::kRIL),
    row<compare_high<uint32_t, high2<uint32_t>>>(0xB9CF, "CLHHR", Format::kRRE),
    row<compare_high<uint32_t, register2<uint32_t>>>(0xB9DF, "CLHLR", Format::kRRE),
    row<compare_high<uint32_t, storage2<uint32_t>>, kNoStore>(0xE3CF, "CLHF", Format::kRXY),
    row<compare_high<uint32_t, immediate2<uint32_t>>>(0xCC0F, "CLIH", Format::kRIL),
};

}  // namespace

Rows fixed_point_rows() {
  static constexpr auto kRows =
      s370x::executor::join(fixed_point_instructions::rows<S390Architecture>(), kOwnRows);
  return kRows;
}

Rows shift_rows() {
  static constexpr auto kShiftRows = shift_instructions::rows<S390Architecture>();
  return kShiftRows;
}

}  // namespace tormel::engine::s390x
