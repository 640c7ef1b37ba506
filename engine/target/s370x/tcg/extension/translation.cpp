// Translation through tables, and conversion between the Unicode encodings.

#include "engine/target/s370x/tcg/character_instructions.h"
#include "engine/target/s370x/tcg/extension/counted_operand.h"
#include "engine/target/s370x/tcg/extension/families.h"
#include "engine/target/s370x/tcg/load_store.h"
#include "engine/target/s370x/tcg/operands.h"
#include "engine/target/s370x/tcg/translation_instructions.h"

namespace tormel::engine::s370x::extension {
namespace {

void translate_extended(CpuState& env, const Instruction& in) {
  CountedOperand field(env, in.r1);
  const uint32_t table = env.gpr[in.r2];
  const uint8_t test = env.gpr[0];
  for (unsigned i = 0; field.length() != 0; ++i) {
    if (i == kCharactersPerExecution) return env.cc.set(kIncomplete);
    const auto byte = field.peek<uint8_t>();
    if (byte == test) return env.cc.set(1);
    store<uint8_t>(env, field.address(), load<uint8_t>(env, env.wrap(table + byte)));
    field.advance(1);
  }
  env.cc.set(0);
}

// The first-operand address names the rightmost byte.
constexpr auto translate_and_test_reverse =
    character_instructions::translate_and_test<true, CpuState, Instruction>;

namespace translation = translation_instructions;
using translation::Utf16;
using translation::Utf32;
using translation::Utf8;

template <typename From, typename To>
constexpr auto translate_characters =
    translation::translate_characters<From, To, CpuState, Instruction>;
template <typename From, typename To>
constexpr auto convert = translation::convert<From, To, CpuState, Instruction>;

constexpr RowFlags kPairs = kEvenR1 | kEvenR2;

constexpr InstructionRow kRows[] = {
    row<translate_extended, kEvenR1>(0xB2A5, "TRE", Format::kRRE),
    row<translate_characters<uint16_t, uint16_t>, kEvenR1>(0xB990, "TRTT", Format::kRRF),
    row<translate_characters<uint16_t, uint8_t>, kEvenR1>(0xB991, "TRTO", Format::kRRF),
    row<translate_characters<uint8_t, uint16_t>, kEvenR1>(0xB992, "TROT", Format::kRRF),
    row<translate_characters<uint8_t, uint8_t>, kEvenR1>(0xB993, "TROO", Format::kRRF),
    row<translate_and_test_reverse, kNoStore>(0xD000, "TRTR", Format::kSS),
    row<convert<Utf16, Utf8>, kPairs>(0xB2A6, "CU21", Format::kRRF),
    row<convert<Utf8, Utf16>, kPairs>(0xB2A7, "CU12", Format::kRRF),
    row<convert<Utf8, Utf32>, kPairs>(0xB9B0, "CU14", Format::kRRF),
    row<convert<Utf16, Utf32>, kPairs>(0xB9B1, "CU24", Format::kRRF),
    row<convert<Utf32, Utf8>, kPairs>(0xB9B2, "CU41", Format::kRRE),
    row<convert<Utf32, Utf16>, kPairs>(0xB9B3, "CU42", Format::kRRE),
};

}  // namespace

Rows translation_rows() { return kRows; }

}  // namespace tormel::engine::s370x::extension
