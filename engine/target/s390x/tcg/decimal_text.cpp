// The conversions between packed numbers and ASCII or Unicode digits, and the test of a packed
// number, shared with the System/370 processor.

#include "engine/target/s370x/tcg/decimal_text_instructions.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {

Rows decimal_text_rows() {
  static constexpr auto kRows = decimal_text_instructions::rows<S390Architecture>();
  return kRows;
}

}  // namespace tormel::engine::s390x
