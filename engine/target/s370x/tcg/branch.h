#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/instruction.h"

// Handlers of the branch instructions. kTarget says where the branch leads, and whether it can be
// taken at all; it is evaluated before any register changes.
namespace tormel::engine::s370x {

inline Branch to_register2(const CpuState& env, const Instruction& in) noexcept {
  return {in.r2 != 0, env.wrap(env.gpr[in.r2])};
}

inline Branch to_address2(const CpuState& env, const Instruction& in) noexcept {
  return {true, address2(env, in)};
}

inline Branch to_relative2(const CpuState& env, const Instruction& in) noexcept {
  return {true, relative_address(env, in, in.i2)};
}

template <auto kTarget>
Branch branch_on_condition(CpuState& env, const Instruction& in) noexcept {
  return env.cc.matches(in.r1) ? kTarget(env, in) : Branch{};
}

template <auto kTarget>
Branch branch_and_save(CpuState& env, const Instruction& in) noexcept {
  const Branch branch = kTarget(env, in);
  env.gpr[in.r1] = return_address(env, in);
  return branch;
}

template <auto kTarget>
Branch branch_on_count(CpuState& env, const Instruction& in) noexcept {
  const Branch branch = kTarget(env, in);
  return --env.gpr[in.r1] != 0 ? branch : Branch{};
}

// BRANCH ON INDEX HIGH, or with kHigh false LOW OR EQUAL.
template <bool kHigh, auto kTarget>
Branch branch_on_index(CpuState& env, const Instruction& in) noexcept {
  const Branch branch = kTarget(env, in);
  const int32_t limit = env.gpr[in.r3 | 1];
  const int32_t index = env.gpr[in.r1] += env.gpr[in.r3];
  return (index > limit) == kHigh ? branch : Branch{};
}

}  // namespace tormel::engine::s370x
