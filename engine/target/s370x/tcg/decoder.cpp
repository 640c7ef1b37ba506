#include "engine/target/s370x/tcg/decoder.h"

#include "engine/platform/byte_order.h"
#include "engine/target/s370x/tcg/instruction_table.h"

namespace tormel::engine::s370x {
namespace {

// Takes fields out of an instruction by the number of their leftmost bit.
class FieldReader {
 public:
  explicit FieldReader(uint64_t text) : text_(text) {}

  uint32_t bits(unsigned first, unsigned width) const { return text_ << first >> (64 - width); }
  uint8_t nibble(unsigned first) const { return bits(first, 4); }
  int32_t immediate(unsigned first, unsigned width) const {
    return static_cast<int64_t>(text_ << first) >> (64 - width);
  }
  uint8_t address_register(unsigned first) const {
    return nibble(first) == 0 ? kZeroRegister : nibble(first);
  }

  void registers(unsigned first, uint8_t& left, uint8_t& right) const {
    left = nibble(first);
    right = nibble(first + 4);
  }
  void base_displacement(unsigned first, uint8_t& base, int32_t& displacement) const {
    base = address_register(first);
    displacement = bits(first + 4, 12);
  }
  void base_long_displacement(uint8_t& base, int32_t& displacement) const {
    base_displacement(16, base, displacement);
    displacement += immediate(32, 8) * 4096;
  }

 private:
  uint64_t text_;
};

void extract_fields(Format format, const FieldReader read, Instruction& in) {
  switch (format) {
    case Format::kE:
      return;
    case Format::kI:
      in.i2 = read.immediate(8, 8);
      return;
    case Format::kRR:
      return read.registers(8, in.r1, in.r2);
    case Format::kRRF:
      read.registers(16, in.r3, in.m4);
      [[fallthrough]];
    case Format::kRRE:
      return read.registers(24, in.r1, in.r2);
    case Format::kRRD:
      in.r1 = read.nibble(16);
      return read.registers(24, in.r3, in.r2);
    case Format::kRRS:
      read.registers(8, in.r1, in.r2);
      in.r3 = read.nibble(32);
      return read.base_displacement(16, in.b2, in.d2);
    case Format::kRX:
    case Format::kRXE:
      in.r1 = read.nibble(8);
      in.x2 = read.address_register(12);
      return read.base_displacement(16, in.b2, in.d2);
    case Format::kRXF:
      in.r1 = read.nibble(32);
      in.r3 = read.nibble(8);
      in.x2 = read.address_register(12);
      return read.base_displacement(16, in.b2, in.d2);
    case Format::kRXY:
      in.r1 = read.nibble(8);
      in.x2 = read.address_register(12);
      return read.base_long_displacement(in.b2, in.d2);
    case Format::kRS:
      read.registers(8, in.r1, in.r3);
      [[fallthrough]];
    case Format::kS:
      return read.base_displacement(16, in.b2, in.d2);
    case Format::kRSY:
      read.registers(8, in.r1, in.r3);
      return read.base_long_displacement(in.b2, in.d2);
    case Format::kRSL:
      in.l1 = read.nibble(8);
      return read.base_displacement(16, in.b1, in.d1);
    case Format::kRSI:
    case Format::kRIEd:
      in.i2 = read.immediate(16, 16);
      return read.registers(8, in.r1, in.r3);
    case Format::kRIEa:
      in.r3 = read.nibble(32);
      [[fallthrough]];
    case Format::kRI:
      in.r1 = read.nibble(8);
      in.i2 = read.immediate(16, 16);
      return;
    case Format::kRIL:
      in.r1 = read.nibble(8);
      in.i2 = read.immediate(16, 32);
      return;
    case Format::kRIEb:
      in.r3 = read.nibble(32);
      in.i4 = read.immediate(16, 16);
      return read.registers(8, in.r1, in.r2);
    case Format::kRIEc:
      in.i2 = read.immediate(32, 8);
      in.i4 = read.immediate(16, 16);
      return read.registers(8, in.r1, in.r3);
    case Format::kRIS:
      in.i2 = read.immediate(32, 8);
      read.registers(8, in.r1, in.r3);
      return read.base_displacement(16, in.b2, in.d2);
    case Format::kSI:
      in.i2 = read.immediate(8, 8);
      return read.base_displacement(16, in.b1, in.d1);
    case Format::kSIY:
      in.i2 = read.immediate(8, 8);
      return read.base_long_displacement(in.b1, in.d1);
    case Format::kSIL:
      in.i2 = read.immediate(32, 16);
      return read.base_displacement(16, in.b1, in.d1);
    case Format::kSS:
      in.l = read.bits(8, 8);
      read.registers(8, in.l1, in.l2);
      read.base_displacement(16, in.b1, in.d1);
      return read.base_displacement(32, in.b2, in.d2);
    case Format::kSSF:
      in.r3 = read.nibble(8);
      read.base_displacement(16, in.b1, in.d1);
      return read.base_displacement(32, in.b2, in.d2);
  }
}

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
  if (in.row != nullptr) extract_fields(in.row->format, FieldReader(text), in);
  return in;
}

}  // namespace tormel::engine::s370x
