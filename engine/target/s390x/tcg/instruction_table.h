#pragma once

#include <cstdint>

#include "engine/target/s390x/tcg/instruction_row.h"

namespace tormel::engine::s390x {

// The row of an opcode, or null if it has none.
const InstructionRow* find_row(uint16_t opcode);

// Every row of the table, in opcode order.
Rows all_rows();

}  // namespace tormel::engine::s390x
