/*
 * Builds the System/370 table from the family list on the first call; the local static is
 * initialized once, even with concurrent callers.
 */
#include "engine/target/s370x/tcg/instruction_table.h"

#include "engine/target/s370x/tcg/instruction_families.h"

namespace tormel::engine::s370x {

const executor::InstructionTable<S370Architecture>& instruction_table() {
  static const executor::InstructionTable<S370Architecture> s370_insn_table(kInstructionFamilies);
  return s370_insn_table;
}

}  // namespace tormel::engine::s370x
