#include "engine/target/s370x/tcg/fixed_point.h"

#include <cstdlib>
#include <limits>

#include "engine/target/s370x/tcg/instruction_families.h"

namespace tormel::engine::s370x {
namespace {

// Shifts the numeric bits of a left-aligned number; the sign stays. Overflow is any bit shifted out
// that differs from the sign.
uint64_t shift_numeric_bits_left(CpuState& env, int64_t value, unsigned amount) noexcept {
  constexpr uint64_t kSign = uint64_t{1} << 63;
  const uint64_t shifted = static_cast<uint64_t>(value) << amount;
  if (static_cast<int64_t>(shifted) >> amount != value) {
    env.cc.set(3);
  } else {
    env.cc.set_comparison<int64_t>(value, 0);
  }
  return (shifted & ~kSign) | (value & kSign);
}

constexpr auto load_positive =
    fixed_point_instructions::load_positive<int32_t, register2, CpuState, Instruction>;
constexpr auto load_negative =
    fixed_point_instructions::load_negative<int32_t, register2, CpuState, Instruction>;
constexpr auto load_complement =
    fixed_point_instructions::load_complement<int32_t, register2, CpuState, Instruction>;

template <auto kSource>
constexpr auto divide = fixed_point_instructions::divide<kSource, CpuState, Instruction>;

void shift_left_single(CpuState& env, const Instruction& in) noexcept {
  env.gpr[in.r1] = shift_left_arithmetic(env, env.gpr[in.r1], shift_amount(env, in));
}

void shift_right_single(CpuState& env, const Instruction& in) noexcept {
  env.gpr[in.r1] = shift_right_arithmetic(env, env.gpr[in.r1], shift_amount(env, in));
}

void shift_left_double(CpuState& env, const Instruction& in) noexcept {
  env.set_pair(in.r1, shift_numeric_bits_left(env, env.pair(in.r1), shift_amount(env, in)));
}

void shift_right_double(CpuState& env, const Instruction& in) noexcept {
  const int64_t result = static_cast<int64_t>(env.pair(in.r1)) >> shift_amount(env, in);
  env.set_pair(in.r1, result);
  env.cc.set_comparison<int64_t>(result, 0);
}

constexpr InstructionRow kRows[] = {
    row<load_positive, kFixedOverflow>(0x1000, "LPR", Format::kRR),
    row<load_negative>(0x1100, "LNR", Format::kRR),
    row<load_and_test<register2>>(0x1200, "LTR", Format::kRR),
    row<load_complement, kFixedOverflow>(0x1300, "LCR", Format::kRR),
    row<add<register2>, kFixedOverflow>(0x1A00, "AR", Format::kRR),
    row<add<halfword2>, kFixedOverflow | kNoStore>(0x4A00, "AH", Format::kRX),
    row<add<word2>, kFixedOverflow | kNoStore>(0x5A00, "A", Format::kRX),
    row<subtract<register2>, kFixedOverflow>(0x1B00, "SR", Format::kRR),
    row<subtract<halfword2>, kFixedOverflow | kNoStore>(0x4B00, "SH", Format::kRX),
    row<subtract<word2>, kFixedOverflow | kNoStore>(0x5B00, "S", Format::kRX),
    row<add_logical<register2>>(0x1E00, "ALR", Format::kRR),
    row<add_logical<word2>, kNoStore>(0x5E00, "AL", Format::kRX),
    row<subtract_logical<register2>>(0x1F00, "SLR", Format::kRR),
    row<subtract_logical<word2>, kNoStore>(0x5F00, "SL", Format::kRX),
    row<compare<register2>>(0x1900, "CR", Format::kRR),
    row<compare<halfword2>, kNoStore>(0x4900, "CH", Format::kRX),
    row<compare<word2>, kNoStore>(0x5900, "C", Format::kRX),
    row<compare_logical<register2>>(0x1500, "CLR", Format::kRR),
    row<compare_logical<word2>, kNoStore>(0x5500, "CL", Format::kRX),
    row<multiply<register2>, kEvenR1>(0x1C00, "MR", Format::kRR),
    row<multiply<word2>, kEvenR1 | kNoStore>(0x5C00, "M", Format::kRX),
    row<multiply_single<halfword2>, kNoStore>(0x4C00, "MH", Format::kRX),
    row<divide<register2>, kEvenR1 | kNoStore>(0x1D00, "DR", Format::kRR),
    row<divide<word2>, kEvenR1 | kNoStore>(0x5D00, "D", Format::kRX),
    row<shift_right_single>(0x8A00, "SRA", Format::kRS),
    row<shift_left_single, kFixedOverflow>(0x8B00, "SLA", Format::kRS),
    row<shift_right_double, kEvenR1>(0x8E00, "SRDA", Format::kRS),
    row<shift_left_double, kEvenR1 | kFixedOverflow>(0x8F00, "SLDA", Format::kRS),
};

}  // namespace

uint32_t shift_left_arithmetic(CpuState& env, uint32_t value, unsigned amount) noexcept {
  return shift_numeric_bits_left(env, uint64_t{value} << 32, amount) >> 32;
}

uint32_t shift_right_arithmetic(CpuState& env, uint32_t value, unsigned amount) noexcept {
  const int64_t result = sign_extend(value) >> amount;
  env.cc.set_arithmetic(result);
  return result;
}

Rows fixed_point_rows() { return kRows; }

}  // namespace tormel::engine::s370x
