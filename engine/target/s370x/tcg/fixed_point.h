#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/operands.h"

// Handlers of fixed-point arithmetic that the extension instructions share. kSource supplies the
// second operand.
namespace tormel::engine::s370x {

inline void set_arithmetic_result(CpuState& env, unsigned r1, int64_t exact_result) noexcept {
  env.gpr[r1] = exact_result;
  env.cc.set_arithmetic(exact_result);
}

// Sets the condition code and returns the sum.
inline uint32_t add_with_carry(CpuState& env, uint32_t first, uint32_t second,
                               bool carry) noexcept {
  const uint64_t sum = uint64_t{first} + second + carry;
  env.cc.set_logical(static_cast<uint32_t>(sum) != 0, sum >> 32);
  return sum;
}

// Both set the condition code and return the result. REQUIRES: amount < 64.
uint32_t shift_left_arithmetic(CpuState& env, uint32_t value, unsigned amount) noexcept;
uint32_t shift_right_arithmetic(CpuState& env, uint32_t value, unsigned amount) noexcept;

template <auto kSource>
void load_and_test(CpuState& env, const Instruction& in) noexcept(kNeverRaises<kSource>) {
  set_arithmetic_result(env, in.r1, sign_extend(kSource(env, in)));
}

template <auto kSource>
void add(CpuState& env, const Instruction& in) noexcept(kNeverRaises<kSource>) {
  const int64_t second = sign_extend(kSource(env, in));
  set_arithmetic_result(env, in.r1, sign_extend(env.gpr[in.r1]) + second);
}

template <auto kSource>
void subtract(CpuState& env, const Instruction& in) noexcept(kNeverRaises<kSource>) {
  const int64_t second = sign_extend(kSource(env, in));
  set_arithmetic_result(env, in.r1, sign_extend(env.gpr[in.r1]) - second);
}

template <auto kSource>
void add_logical(CpuState& env, const Instruction& in) noexcept(kNeverRaises<kSource>) {
  const uint32_t second = kSource(env, in);
  env.gpr[in.r1] = add_with_carry(env, env.gpr[in.r1], second, false);
}

template <auto kSource>
void subtract_logical(CpuState& env, const Instruction& in) noexcept(kNeverRaises<kSource>) {
  const uint32_t second = kSource(env, in);
  env.gpr[in.r1] = add_with_carry(env, env.gpr[in.r1], ~second, true);
}

template <auto kSource>
void compare(CpuState& env, const Instruction& in) noexcept(kNeverRaises<kSource>) {
  const uint32_t second = kSource(env, in);
  env.cc.set_comparison<int32_t>(env.gpr[in.r1], second);
}

template <auto kSource>
void compare_logical(CpuState& env, const Instruction& in) noexcept(kNeverRaises<kSource>) {
  const uint32_t second = kSource(env, in);
  env.cc.set_comparison(env.gpr[in.r1], second);
}

// The 64-bit product, into the pair R1.
template <auto kSource>
void multiply(CpuState& env, const Instruction& in) noexcept(kNeverRaises<kSource>) {
  const int64_t second = sign_extend(kSource(env, in));
  env.set_pair(in.r1, sign_extend(env.gpr[in.r1 + 1]) * second);
}

// The low 32 bits of the product.
template <auto kSource>
void multiply_single(CpuState& env, const Instruction& in) noexcept(kNeverRaises<kSource>) {
  const uint32_t second = kSource(env, in);
  env.gpr[in.r1] *= second;
}

}  // namespace tormel::engine::s370x
