// Translation through tables, conversion between the Unicode encodings and the search for a
// Unicode character, shared with the System/370 processor, on operands whose lengths and addresses
// follow the addressing mode.

#include "engine/target/s370x/tcg/character_instructions.h"
#include "engine/target/s370x/tcg/translation_instructions.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/load_store.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

constexpr auto search_string_unicode =
    character_instructions::search_string<uint16_t, CpuState, Instruction>;

constexpr std::array kOwnRows{
    row<search_string_unicode, kNoStore>(0xB9BE, "SRSTU", Format::kRRE),
};

}  // namespace

Rows translation_rows() {
  static constexpr auto kRows =
      s370x::executor::join(translation_instructions::rows<S390Architecture>(), kOwnRows);
  return kRows;
}

}  // namespace tormel::engine::s390x
