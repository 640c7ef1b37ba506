#pragma once

#include <cstdint>

#include "engine/target/s370x/cpu_state.h"
#include "engine/target/s370x/tcg/instruction.h"

// An instruction's `text` is its bytes, left-aligned in 64 bits and padded with zeros.
namespace tormel::engine::s370x {

constexpr uint32_t instruction_length(uint8_t first_byte) {
  return first_byte < 0x40 ? 2 : first_byte < 0xC0 ? 4 : 6;
}

// Reads exactly the bytes of the instruction at `bytes`.
uint64_t instruction_text(const uint8_t* bytes);

// First byte << 8 | secondary opcode.
uint16_t opcode_of(uint64_t text);

// Decodes the instruction that lies at `address`. Its row is null if it is not admitted.
Instruction decode(const CpuState& env, uint64_t text, uint32_t address);

}  // namespace tormel::engine::s370x
