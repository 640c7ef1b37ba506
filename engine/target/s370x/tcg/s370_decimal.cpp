// The decimal instructions, which both processors share.

#include "engine/target/s370x/tcg/s370_decimal.h"

#include "engine/target/s370x/tcg/decimal_instructions.h"
#include "engine/target/s370x/tcg/instruction_families.h"

namespace tormel::engine::s370x {
void decimal_data_exception(CpuState&) { s370_data_exception(); }

// Lets other sources load packed fields through the plain header, without including the handler
// templates.
Uint128 load_packed(CpuState& env, uint32_t address, uint32_t length) {
  return decimal_instructions::load_packed(env, address, length);
}

void store_packed(const TargetField& target, Uint128 field) {
  decimal_instructions::store_packed(target, field);
}

Rows decimal_rows() {
  // Built at compile time and static, so that the rows outlive the call that returns them.
  static constexpr auto kDecimalRows = decimal_instructions::rows<S370Architecture>();
  return kDecimalRows;
}

}  // namespace tormel::engine::s370x
