// Storage-to-storage instructions on strings of bytes, shared with the z/Architecture processor.
// Overlapping operands give the result of processing one byte at a time from left to right.

#include "engine/target/s370x/tcg/character_instructions.h"
#include "engine/target/s370x/tcg/instruction_families.h"
#include "engine/target/s370x/tcg/load_store.h"
#include "engine/target/s370x/tcg/logical.h"

namespace tormel::engine::s370x {

Rows character_rows() {
  static constexpr auto kCharacterRows = character_instructions::rows<S370Architecture>();
  return kCharacterRows;
}

}  // namespace tormel::engine::s370x
