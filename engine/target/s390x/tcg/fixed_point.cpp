#include "engine/target/s390x/tcg/instruction_families.h"

namespace tormel::engine::s390x {
namespace {

// Sets the condition code of a signed 64-bit result: 3 where it overflows.
void set_wide_arithmetic_result(CpuState& env, unsigned r1, __int128 exact_result) noexcept {
  const auto result = static_cast<int64_t>(exact_result);
  env.gpr[r1] = result;
  if (result != exact_result) {
    env.cc.set(3);
  } else {
    env.cc.set_comparison<int64_t>(result, 0);
  }
}

void add_register_wide(CpuState& env, const Instruction& in) noexcept {
  set_wide_arithmetic_result(env, in.r1,
                             __int128{static_cast<int64_t>(env.gpr[in.r1])} +
                                 static_cast<int64_t>(env.gpr[in.r2]));
}

void add_halfword_immediate_wide(CpuState& env, const Instruction& in) noexcept {
  set_wide_arithmetic_result(env, in.r1,
                             __int128{static_cast<int64_t>(env.gpr[in.r1])} + in.i2);
}

constexpr InstructionRow kRows[] = {
    row<add_halfword_immediate_wide, kFixedOverflow>(0xA70B, "AGHI", Format::kRI),
    row<add_register_wide, kFixedOverflow>(0xB908, "AGR", Format::kRRE),
};

}  // namespace

Rows fixed_point_rows() { return kRows; }

}  // namespace tormel::engine::s390x
