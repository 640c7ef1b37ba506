#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/instruction.h"
#include "engine/target/s370x/tcg/load_store_instructions.h"
#include "engine/target/s370x/tcg/storage_access.h"

// Sources of a second operand, read as load_store_instructions.h reads them: at the width of T,
// extended with its sign if T has one. One handler template over them serves every form of an
// operation: bitwise<And, register2<>> is NR and bitwise<And, storage2<>> is N.
namespace tormel::engine::s370x {

template <typename T = uint32_t>
inline constexpr auto register2 =
    load_store_instructions::register_source<T, CpuState, Instruction>;
template <typename T = uint32_t>
inline constexpr auto storage2 = load_store_instructions::storage_source<T, CpuState, Instruction>;

constexpr int64_t sign_extend(uint32_t word) { return static_cast<int32_t>(word); }

inline void insert_low_byte(CpuState& env, unsigned r, uint8_t byte) noexcept {
  env.gpr[r] = (env.gpr[r] & ~0xFFu) | byte;
}

// The shift amount of the shift instructions.
inline unsigned shift_amount(const CpuState& env, const Instruction& in) noexcept {
  return (env.gpr[in.b2] + in.d2) % 64;
}

// How many registers there are from R1 up to R3, wrapping from 15 to 0.
inline unsigned register_count(const Instruction& in) noexcept {
  return (in.r3 - in.r1 + 16u) % 16 + 1;
}

}  // namespace tormel::engine::s370x
