#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/instruction_row.h"

namespace tormel::engine::s370x {

// The row of an opcode, or null if it has none or is not admitted.
const InstructionRow* find_admitted_row(uint16_t opcode, bool s370_ext);

}  // namespace tormel::engine::s370x
