/*
 * Turns an instruction's bytes into a decoded Instruction in two steps: instruction_text packs
 * them into one 64-bit word, and decode derives the opcode from that word, looks up its row and
 * lets the row's format say which fields to extract.
 */
#include "engine/target/s370x/tcg/decoder.h"

#include "engine/platform/byte_order.h"
#include "engine/target/s370x/tcg/instruction_fields.h"
#include "engine/target/s370x/tcg/instruction_table.h"

namespace tormel::engine::s370x {
namespace {

// The first byte says where the rest of the opcode lies: A7 1A has it in the low half of its
// second byte, so opcode_of gives A70A and the 1 stays a field.
uint8_t secondary_opcode(const FieldReader read) {
  // clang-format off
  switch (read.bits(0, 8)) {
    case 0x01: case 0x80: case 0x82: case 0x93: case 0x9C ... 0x9F: case 0xB2: case 0xB3:
    case 0xB9: case 0xE5:
      return read.bits(8, 8);
    case 0xA5: case 0xA7: case 0xC0: case 0xC2: case 0xC4: case 0xC6: case 0xC8: case 0xCC:
      return read.nibble(12);
    case 0xC5: case 0xC7: case 0xD0 ... 0xDF: case 0xE1: case 0xE2: case 0xE8 ... 0xEA:
    case 0xEE ... 0xF3: case 0xF8 ... 0xFD:
      return 0;
    default:
      return read.bits(40, 8);  // padding in the shorter instructions
  }
  // clang-format on
}

}  // namespace

uint64_t instruction_text(const uint8_t* bytes) {
  const uint32_t length = instruction_length(bytes[0]);
  uint64_t text = uint64_t{load_be<uint16_t>(bytes)} << 48;
  if (length >= 4) text |= uint64_t{load_be<uint16_t>(bytes + 2)} << 32;
  if (length == 6) text |= uint64_t{load_be<uint16_t>(bytes + 4)} << 16;
  return text;
}

uint16_t opcode_of(uint64_t text) {
  const FieldReader read(text);
  return read.bits(0, 8) << 8 | secondary_opcode(read);
}

Instruction decode(const CpuState& env, uint64_t text, uint32_t address) {
  const uint8_t length = instruction_length(text >> 56);
  Instruction in{.row = find_admitted_row(opcode_of(text), env.s370_ext),
                 .address = address,
                 .next = env.wrap(address + length),
                 .length = length};
  // Without a row no format is known, so no fields are extracted; the length and the next address
  // are set all the same.
  if (in.row != nullptr) extract_fields(in.row->format, FieldReader(text), in);
  return in;
}

}  // namespace tormel::engine::s370x
