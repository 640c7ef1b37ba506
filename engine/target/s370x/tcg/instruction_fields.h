/*
 * Cuts an instruction's text into the fields that its format defines. FieldReader works on the
 * text left-aligned in 64 bits and numbers bits from the left, as the format descriptions do.
 * extract_fields picks the fields by Format and writes them into whichever Instruction type the
 * caller passes. Fields that the format lacks are left as they were, so the caller should pass a
 * freshly initialized instruction.
 */
#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/instruction.h"

// Field extraction, which the instructions of both architectures share: the z/Architecture
// instruction has the same fields with wider addresses, and some that only it uses.
namespace tormel::engine::s370x {

// Takes fields out of an instruction by the number of their leftmost bit.
class FieldReader {
 public:
  explicit FieldReader(uint64_t text) : text_(text) {}

  // The left shift drops what precedes the field and the right shift drops what follows it. The
  // width must be 1 to 32: zero would shift by 64, and more would not fit the result. With text
  // 5A123456 in front, bits(8, 4) is 1 and bits(20, 12) is 456.
  uint32_t bits(unsigned first, unsigned width) const { return text_ << first >> (64 - width); }
  uint8_t nibble(unsigned first) const { return bits(first, 4); }
  int32_t immediate(unsigned first, unsigned width) const {
    // The cast comes before the right shift so that the shift copies the sign: an 8-bit FF becomes
    // -1, not 255.
    return static_cast<int64_t>(text_ << first) >> (64 - width);
  }
  uint8_t address_register(unsigned first) const {
    // Register number 0 in an address means no register, not the contents of general register 0.
    // Mapping it to kZeroRegister here lets address1 and address2 add without a test.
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
    // The low 12 bits are unsigned and the high 8 bits, which lie after them in the text, carry
    // the sign. Low FFF with high FF gives 4095 - 4096 = -1; low 000 with high 80 gives -524288.
    displacement += immediate(32, 8) * 4096;
  }

 private:
  uint64_t text_;
};

template <typename Instruction>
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
      // R3 and M4 are the only addition to RRE, whose case then reads r1 and r2 from the next
      // byte.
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
      // The 8-bit immediate lies behind the 16-bit branch offset, so i2 is read from bit 32 and i4
      // from bit 16.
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
      // The same byte is read again as two halves, because some SS instructions have one length
      // and others two: 35 gives l=35 hex, l1=3 and l2=5. The handler uses the reading that suits
      // it.
      read.registers(8, in.l1, in.l2);
      read.base_displacement(16, in.b1, in.d1);
      return read.base_displacement(32, in.b2, in.d2);
    case Format::kSSF:
      in.r3 = read.nibble(8);
      [[fallthrough]];
    case Format::kSSE:
      read.base_displacement(16, in.b1, in.d1);
      return read.base_displacement(32, in.b2, in.d2);
    case Format::kRIEf:
      // An Instruction type without i5, such as the System/370 one, discards this block at compile
      // time and receives just r1 and r2.
      if constexpr (requires { in.i5; }) {
        in.i3 = read.bits(16, 8);
        in.i4 = read.bits(24, 8);
        in.i5 = read.bits(32, 8);
      }
      return read.registers(8, in.r1, in.r2);
  }
}

}  // namespace tormel::engine::s370x
