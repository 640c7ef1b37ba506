/*
 * Decodes instruction text in two steps: the first byte gives the length, then the opcode's row
 * gives the operand format.
 */
#include "engine/target/s390x/tcg/decoder.h"

#include "engine/target/s370x/tcg/instruction_fields.h"
#include "engine/target/s390x/tcg/instruction_table.h"

namespace tormel::engine::s390x {

Instruction decode(const CpuState& env, uint64_t text, uint64_t address) {
  const uint8_t length = instruction_length(text >> 56);
  Instruction in{.row = find_admitted_row(opcode_of(text)),
                 .address = address,
                 .next = env.wrap(address + length),
                 .length = length};
  // Without a row there is no format to follow, so the operand fields stay unextracted.
  if (in.row != nullptr) s370x::extract_fields(in.row->format, s370x::FieldReader(text), in);
  return in;
}

}  // namespace tormel::engine::s390x
