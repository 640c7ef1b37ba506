#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/instruction.h"
#include "engine/target/s370x/tcg/storage_access.h"

// Sources of a 32-bit second operand. One handler template over them serves every form of an
// operation: add<register2> is AR, add<word2> is A and add<halfword2> is AH.
namespace tormel::engine::s370x {

inline uint32_t register2(CpuState& env, const Instruction& in) noexcept { return env.gpr[in.r2]; }

[[gnu::always_inline]] inline uint32_t word2(CpuState& env, const Instruction& in) {
  return load<uint32_t>(env, address2(env, in));
}

// Sign-extended.
[[gnu::always_inline]] inline uint32_t halfword2(CpuState& env, const Instruction& in) {
  return static_cast<int16_t>(load<uint16_t>(env, address2(env, in)));
}

// For the noexcept clause of such a handler.
template <auto kSource>
inline constexpr bool kNeverRaises =
    std::is_nothrow_invocable_v<decltype(kSource), CpuState&, const Instruction&>;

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
