#include "engine/target/s390x/tcg/instruction_families.h"

namespace tormel::engine::s390x {
namespace {

// BCR 14,0 and BCR 15,0 serialize: every store of this processor is seen by the others before the
// next instruction.
Branch branch_on_condition_register(CpuState& env, const Instruction& in) noexcept {
  if (in.r2 == 0) {
    if (in.r1 >= 14) __atomic_thread_fence(__ATOMIC_SEQ_CST);
    return {};
  }
  return {env.cc.matches(in.r1), env.wrap(env.gpr[in.r2])};
}

Branch branch_relative_on_condition(CpuState& env, const Instruction& in) noexcept {
  return {env.cc.matches(in.r1), relative_address(env, in, in.i2)};
}

Branch branch_relative_on_count_wide(CpuState& env, const Instruction& in) noexcept {
  return {--env.gpr[in.r1] != 0, relative_address(env, in, in.i2)};
}

constexpr InstructionRow kRows[] = {
    row<branch_on_condition_register>(0x0700, "BCR", Format::kRR),
    row<branch_relative_on_condition>(0xA704, "BRC", Format::kRI),
    row<branch_relative_on_count_wide>(0xA707, "BRCTG", Format::kRI),
};

}  // namespace

Rows branch_rows() { return kRows; }

}  // namespace tormel::engine::s390x
