#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/operands.h"

// The sources of a second operand that only extension instructions have. Where one takes a type,
// the operand has that width and is extended with its sign if the type has one.
namespace tormel::engine::s370x::extension {

template <typename T = int32_t>
uint32_t immediate2(CpuState&, const Instruction& in) noexcept {
  return static_cast<T>(in.i2);
}

template <typename T>
uint32_t register_part2(CpuState& env, const Instruction& in) noexcept {
  return static_cast<T>(env.gpr[in.r2]);
}

template <typename T>
uint32_t storage2(CpuState& env, const Instruction& in) {
  return static_cast<T>(load<std::make_unsigned_t<T>>(env, address2(env, in)));
}

template <typename T>
uint32_t relative_long_address(const CpuState& env, const Instruction& in) {
  return require_aligned(relative_address(env, in, in.i2), sizeof(T));
}

template <typename T>
uint32_t relative_long2(CpuState& env, const Instruction& in) {
  return static_cast<T>(load<std::make_unsigned_t<T>>(env, relative_long_address<T>(env, in)));
}

}  // namespace tormel::engine::s370x::extension
