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

constexpr std::array kOwnRows{
    row<translate_extended, kEvenR1>(0xB2A5, "TRE", Format::kRRE),
    row<translate_and_test_reverse, kNoStore>(0xD000, "TRTR", Format::kSS),
};

}  // namespace

Rows translation_rows() {
  static constexpr auto kRows =
      executor::join(translation_instructions::rows<S370Architecture>(), kOwnRows);
  return kRows;
}

}  // namespace tormel::engine::s370x::extension
