#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/executor_table.h"
#include "engine/target/s370x/tcg/instruction_row.h"

namespace tormel::engine::s370x {

// Every row of the System/370 families, admitted by the base set or the extension set.
const executor::InstructionTable<S370Architecture>& instruction_table();

// The row of an opcode, or null if it has none or is not admitted: a processor admits the base
// set and, with s370-ext, the extension set.
inline const InstructionRow* find_admitted_row(uint16_t opcode, bool s370_ext) {
  return instruction_table().find(opcode, s370_ext
                                              ? Admission::kS370Base | Admission::kS370Extension
                                              : AdmissionSet(Admission::kS370Base));
}

// Every admitted row, in opcode order.
inline Rows all_rows() { return instruction_table().all(); }

}  // namespace tormel::engine::s370x
