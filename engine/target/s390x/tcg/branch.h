#pragma once

#include <cstdint>

#include "engine/target/s390x/tcg/instruction.h"

// Where a branch leads, and whether it can be taken at all. Each is evaluated before any register
// changes.
namespace tormel::engine::s390x {

inline Branch to_register2(const CpuState& env, const Instruction& in) noexcept {
  return {in.r2 != 0, env.wrap(env.gpr[in.r2])};
}

inline Branch to_address2(const CpuState& env, const Instruction& in) noexcept {
  return {true, address2(env, in)};
}

inline Branch to_relative2(const CpuState& env, const Instruction& in) noexcept {
  return {true, relative_address(env, in, in.i2)};
}

}  // namespace tormel::engine::s390x
