#include "engine/target/s370x/tcg/fixed_point.h"

#include "engine/target/s370x/tcg/instruction_families.h"
#include "engine/target/s370x/tcg/shift_instructions.h"

namespace tormel::engine::s370x {

// The original forms and the extension's, both listed in fixed_point_instructions.h: which set
// admits each is decided by its opcode.
Rows fixed_point_rows() {
  static constexpr auto kRows = fixed_point_instructions::rows<S370Architecture>();
  return kRows;
}

Rows shift_rows() {
  static constexpr auto kShiftRows = shift_instructions::rows<S370Architecture>();
  return kShiftRows;
}

}  // namespace tormel::engine::s370x
