#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/load_store_instructions.h"
#include "engine/target/s370x/tcg/operands.h"

namespace tormel::engine::s370x {

// Leaves a wrapped address in a register the way LOAD ADDRESS does.
inline void set_address(CpuState& env, unsigned r, uint32_t address) noexcept {
  env.gpr[r] = address;
}

// How many bytes, starting at `address`, share its storage key.
inline uint32_t bytes_to_block_end(const CpuState&, uint32_t address) noexcept {
  return bytes_to_block_end(address);
}

// Replaces the left half of a floating-point register.
inline void set_short_fpr(CpuState& env, unsigned r, uint32_t value) noexcept {
  env.fpr[r] = uint64_t{value} << 32 | static_cast<uint32_t>(env.fpr[r]);
}

// Move the registers R1 to R3 of a register file from and to consecutive words. Neither changes a
// register or a word unless all words are accessible.
void s370_lm(CpuState& env, const Instruction& in, uint32_t address, uint32_t* registers);
void s370_stm(CpuState& env, const Instruction& in, uint32_t address, const uint32_t* registers);

}  // namespace tormel::engine::s370x
