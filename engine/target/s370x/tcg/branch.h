#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/branch_instructions.h"
#include "engine/target/s370x/tcg/instruction.h"

// Handlers of the branch instructions. kTarget says where the branch leads, and whether it can be
// taken at all; it is evaluated before any register changes.
namespace tormel::engine::s370x {

inline constexpr auto to_register2 =
    branch_instructions::to_register2<Branch, CpuState, Instruction>;
inline constexpr auto to_address2 = branch_instructions::to_address2<Branch, CpuState, Instruction>;
inline constexpr auto to_relative2 =
    branch_instructions::to_relative2<Branch, CpuState, Instruction>;

template <auto kTarget>
inline constexpr auto branch_on_condition =
    branch_instructions::branch_on_condition<kTarget, CpuState, Instruction>;
template <auto kTarget>
inline constexpr auto branch_and_save =
    branch_instructions::branch_and_save<kTarget, CpuState, Instruction>;
template <auto kTarget>
inline constexpr auto branch_on_count =
    branch_instructions::branch_on_count<kTarget, CpuState, Instruction>;

// BRANCH ON INDEX HIGH, or with kHigh false LOW OR EQUAL.
template <bool kHigh, auto kTarget>
Branch branch_on_index(CpuState& env, const Instruction& in) noexcept {
  const Branch branch = kTarget(env, in);
  const int32_t limit = env.gpr[in.r3 | 1];
  const int32_t index = env.gpr[in.r1] += env.gpr[in.r3];
  return (index > limit) == kHigh ? branch : Branch{};
}

}  // namespace tormel::engine::s370x
