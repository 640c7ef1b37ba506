// Translation through tables, shared with the System/370 processor, on operands whose lengths and
// addresses follow the addressing mode.

#include "engine/target/s370x/tcg/translation_instructions.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/load_store.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

namespace translation = translation_instructions;

template <typename From, typename To>
constexpr auto translate_characters =
    translation::translate_characters<From, To, CpuState, Instruction>;

constexpr InstructionRow kRows[] = {
    row<translate_characters<uint16_t, uint16_t>, kEvenR1>(0xB990, "TRTT", Format::kRRF),
    row<translate_characters<uint16_t, uint8_t>, kEvenR1>(0xB991, "TRTO", Format::kRRF),
    row<translate_characters<uint8_t, uint16_t>, kEvenR1>(0xB992, "TROT", Format::kRRF),
    row<translate_characters<uint8_t, uint8_t>, kEvenR1>(0xB993, "TROO", Format::kRRF),
};

}  // namespace

Rows translation_rows() { return kRows; }

}  // namespace tormel::engine::s390x
