// Conversions between packed numbers and ASCII or Unicode digits, and the test of a packed number.

#include "engine/target/s370x/arith/packed_decimal.h"
#include "engine/target/s370x/tcg/conversion.h"
#include "engine/target/s370x/tcg/extension/families.h"
#include "engine/target/s370x/tcg/s370_decimal.h"

namespace tormel::engine::s370x::extension {
namespace {

constexpr uint32_t kPackedLength = 16;
constexpr uint32_t kMostCharacters = 32;
constexpr uint32_t kAscii = 1;  // bytes in a character
constexpr uint32_t kUnicode = 2;

uint32_t text_length(const Instruction& in, uint32_t character_size) {
  const uint32_t length = in.l + 1;
  if (length > kMostCharacters * character_size) {
    tcg_program_interrupt_exit(ProgramCode::kSpecification);
  }
  return require_aligned(length, character_size);
}

// The digits are not checked, and the first of 32 has no room.
template <uint32_t kCharacterSize>
void pack_text(CpuState& env, const Instruction& in) {
  const SourceField text = source_field(env, address2(env, in), text_length(in, kCharacterSize));
  Uint128 digits = 0;
  for (uint32_t i = kCharacterSize - 1; i < text.size(); i += kCharacterSize) {
    digits = digits << 4 | (text[i] & 0xF);
  }
  store_packed(target_field(env, address1(env, in), kPackedLength),
               decimal::pack<Uint128>({digits, false}));
}

template <uint32_t kCharacterSize>
void unpack_text(CpuState& env, const Instruction& in) {
  const uint32_t length = text_length(in, kCharacterSize);
  const Uint128 field = load_packed(env, address2(env, in), kPackedLength);
  const TargetField text = target_field(env, address1(env, in), length);
  auto [digits, minus] = decimal::unpack(field);
  for (uint32_t end = length; end != 0; end -= kCharacterSize, digits >>= 4) {
    if (kCharacterSize == kUnicode) text[end - 2] = 0;
    text[end - 1] = '0' | (digits & 0xF);
  }
  env.cc.set(decimal::has_valid_sign(field) ? minus : 3);
}

void test_decimal(CpuState& env, const Instruction& in) {
  const Uint128 field = load_packed(env, address1(env, in), in.l1 + 1);
  env.cc.set(!decimal::has_valid_sign(field) + 2 * !decimal::has_valid_digits(field));
}

constexpr InstructionRow kRows[] = {
    row<pack_text<kUnicode>>(0xE100, "PKU", Format::kSS),
    row<unpack_text<kUnicode>>(0xE200, "UNPKU", Format::kSS),
    row<pack_text<kAscii>>(0xE900, "PKA", Format::kSS),
    row<unpack_text<kAscii>>(0xEA00, "UNPKA", Format::kSS),
    row<convert_to_binary, kNoStore>(0xE306, "CVBY", Format::kRXY),
    row<convert_to_decimal>(0xE326, "CVDY", Format::kRXY),
    row<test_decimal, kNoStore>(0xEBC0, "TP", Format::kRSL),
};

}  // namespace

Rows decimal_rows() { return kRows; }

}  // namespace tormel::engine::s370x::extension
