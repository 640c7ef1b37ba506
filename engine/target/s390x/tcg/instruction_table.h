#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/executor_table.h"
#include "engine/target/s390x/tcg/instruction_row.h"

namespace tormel::engine::s390x {

using s370x::Admission;
using s370x::AdmissionSet;

// Every row of the z/Architecture families, admitted by the z/Architecture set.
const s370x::executor::InstructionTable<S390Architecture>& instruction_table();

// The row of an opcode, or null if it has none: a z/Architecture processor admits its own set.
inline const InstructionRow* find_admitted_row(uint16_t opcode) {
  return instruction_table().find(opcode, Admission::kZArchitecture);
}
inline const InstructionRow* find_row(uint16_t opcode) { return find_admitted_row(opcode); }

// Every row of the table, in opcode order.
inline Rows all_rows() { return instruction_table().all(); }

}  // namespace tormel::engine::s390x
