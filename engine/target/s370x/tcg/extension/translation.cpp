// Translation through tables, and conversion between the Unicode encodings.

#include "engine/target/s370x/tcg/character_instructions.h"
#include "engine/target/s370x/tcg/extension/families.h"
#include "engine/target/s370x/tcg/load_store.h"
#include "engine/target/s370x/tcg/operands.h"
#include "engine/target/s370x/tcg/translation_instructions.h"

namespace tormel::engine::s370x::extension {
namespace {

// The first-operand address names the rightmost byte.
constexpr auto translate_and_test_reverse =
    character_instructions::translate_and_test<true, CpuState, Instruction>;

constexpr std::array kOwnRows{
    row<translate_and_test_reverse, kNoStore>(0xD000, "TRTR", Format::kSS),
};

}  // namespace

Rows translation_rows() {
  static constexpr auto kRows =
      executor::join(translation_instructions::rows<S370Architecture>(), kOwnRows);
  return kRows;
}

}  // namespace tormel::engine::s370x::extension
