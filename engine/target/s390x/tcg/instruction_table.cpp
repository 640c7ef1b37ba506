/*
 * Builds the z/Architecture table from the family list on the first call, once even among threads,
 * and returns that same table afterwards.
 */
#include "engine/target/s390x/tcg/instruction_table.h"

#include "engine/target/s390x/tcg/instruction_families.h"

namespace tormel::engine::s390x {

const s370x::executor::InstructionTable<S390Architecture>& instruction_table() {
  static const s370x::executor::InstructionTable<S390Architecture> s390_insn_table(
      kInstructionFamilies);
  return s390_insn_table;
}

}  // namespace tormel::engine::s390x
