#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/decoder.h"
#include "engine/target/s390x/cpu_state.h"
#include "engine/target/s390x/tcg/instruction.h"

// An instruction's `text` is its bytes, left-aligned in 64 bits and padded with zeros. Lengths and
// opcodes are found as for System/370.
namespace tormel::engine::s390x {

using s370x::instruction_length;
using s370x::instruction_text;
using s370x::opcode_of;

// Decodes the instruction that lies at `address`. Its row is null if the table has none.
Instruction decode(const CpuState& env, uint64_t text, uint64_t address);

}  // namespace tormel::engine::s390x
