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

namespace translation = translation_instructions;

template <typename From, typename To>
constexpr auto translate_characters =
    translation::translate_characters<From, To, CpuState, Instruction>;
template <typename From, typename To>
constexpr auto convert = translation::convert<From, To, CpuState, Instruction>;
using translation::Utf16;
using translation::Utf32;
using translation::Utf8;

constexpr auto search_string_unicode =
    character_instructions::search_string<uint16_t, CpuState, Instruction>;

constexpr RowFlags kPairs = kEvenR1 | kEvenR2;

constexpr InstructionRow kRows[] = {
    row<translate_characters<uint16_t, uint16_t>, kEvenR1>(0xB990, "TRTT", Format::kRRF),
    row<translate_characters<uint16_t, uint8_t>, kEvenR1>(0xB991, "TRTO", Format::kRRF),
    row<translate_characters<uint8_t, uint16_t>, kEvenR1>(0xB992, "TROT", Format::kRRF),
    row<translate_characters<uint8_t, uint8_t>, kEvenR1>(0xB993, "TROO", Format::kRRF),
    row<convert<Utf16, Utf8>, kPairs>(0xB2A6, "CU21", Format::kRRF),
    row<convert<Utf8, Utf16>, kPairs>(0xB2A7, "CU12", Format::kRRF),
    row<convert<Utf8, Utf32>, kPairs>(0xB9B0, "CU14", Format::kRRF),
    row<convert<Utf16, Utf32>, kPairs>(0xB9B1, "CU24", Format::kRRF),
    row<convert<Utf32, Utf8>, kPairs>(0xB9B2, "CU41", Format::kRRE),
    row<convert<Utf32, Utf16>, kPairs>(0xB9B3, "CU42", Format::kRRE),
    row<search_string_unicode, kNoStore>(0xB9BE, "SRSTU", Format::kRRE),
};

}  // namespace

Rows translation_rows() { return kRows; }

}  // namespace tormel::engine::s390x
