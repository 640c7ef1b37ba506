#pragma once

#include <concepts>
#include <cstdint>

#include "engine/target/s370x/tcg/fixed_point_instructions.h"
#include "engine/target/s370x/tcg/operands.h"

// Handlers of fixed-point arithmetic that the extension instructions share. kSource supplies the
// second operand. Those that the z/Architecture processor has too are its handlers at 32 bits.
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

// There is one processor, so a plain update of storage is interlocked.
template <std::unsigned_integral U, typename Update>
inline U update_interlocked(CpuState& env, uint32_t address, Update update) {
  const U old = load<U>(env, address);
  store<U>(env, address, update(old));
  return old;
}

template <auto kSource>
constexpr auto load_and_test =
    fixed_point_instructions::load_and_test<int32_t, kSource, CpuState, Instruction>;
template <auto kSource>
constexpr auto add = fixed_point_instructions::add<int32_t, kSource, CpuState, Instruction>;
template <auto kSource>
constexpr auto subtract =
    fixed_point_instructions::subtract<int32_t, kSource, CpuState, Instruction>;
template <auto kSource>
constexpr auto add_logical =
    fixed_point_instructions::add_logical<uint32_t, kSource, CpuState, Instruction>;
template <auto kSource>
constexpr auto subtract_logical =
    fixed_point_instructions::subtract_logical<uint32_t, kSource, CpuState, Instruction>;
template <auto kSource>
constexpr auto add_logical_with_carry =
    fixed_point_instructions::add_logical_with_carry<uint32_t, kSource, CpuState, Instruction>;
template <auto kSource>
constexpr auto subtract_logical_with_borrow =
    fixed_point_instructions::subtract_logical_with_borrow<uint32_t, kSource, CpuState,
                                                           Instruction>;
template <auto kSource>
constexpr auto compare = fixed_point_instructions::compare<int32_t, kSource, CpuState, Instruction>;
template <auto kSource>
constexpr auto compare_logical =
    fixed_point_instructions::compare<uint32_t, kSource, CpuState, Instruction>;
template <auto kSource>
constexpr auto multiply_single =
    fixed_point_instructions::multiply_single<int32_t, kSource, CpuState, Instruction>;

// The 64-bit product, into the pair R1.
template <auto kSource>
constexpr auto multiply =
    fixed_point_instructions::multiply<int32_t, kSource, CpuState, Instruction>;

}  // namespace tormel::engine::s370x
