// Storage-to-storage instructions on strings of bytes, shared with the z/Architecture processor.
// Overlapping operands give the result of processing one byte at a time from left to right.

#include "engine/target/s370x/tcg/character_instructions.h"
#include "engine/target/s370x/tcg/instruction_families.h"
#include "engine/target/s370x/tcg/load_store.h"
#include "engine/target/s370x/tcg/logical.h"

namespace tormel::engine::s370x {
namespace {

namespace character = character_instructions;

constexpr auto quick_mvc = character::quick_mvc<CpuState, Instruction>;
constexpr auto mvc = character::mvc<CpuState, Instruction>;
constexpr auto quick_clc = character::quick_clc<CpuState, Instruction>;
constexpr auto clc = character::clc<CpuState, Instruction>;
template <uint8_t kMovedBits>
constexpr auto move_half_bytes = character::move_half_bytes<kMovedBits, CpuState, Instruction>;
template <typename Operation>
constexpr auto bitwise_characters = character::bitwise_characters<Operation, CpuState, Instruction>;
constexpr auto xc = character::xc<CpuState, Instruction>;
constexpr auto translate = character::translate<CpuState, Instruction>;
constexpr auto translate_and_test = character::translate_and_test<false, CpuState, Instruction>;
constexpr auto mvcl = character::mvcl<CpuState, Instruction>;
constexpr auto clcl = character::clcl<CpuState, Instruction>;

constexpr InstructionRow kRows[] = {
    row<mvcl, kEvenR1 | kEvenR2 | kLongRunning>(0x0E00, "MVCL", Format::kRR),
    row<clcl, kEvenR1 | kEvenR2 | kLongRunning>(0x0F00, "CLCL", Format::kRR),
    row<move_half_bytes<0x0F>>(0xD100, "MVN", Format::kSS),
    quick_row<mvc, quick_mvc>(0xD200, "MVC", Format::kSS),
    row<move_half_bytes<0xF0>>(0xD300, "MVZ", Format::kSS),
    row<bitwise_characters<And>>(0xD400, "NC", Format::kSS),
    quick_row<clc, quick_clc, kNoStore>(0xD500, "CLC", Format::kSS),
    row<bitwise_characters<Or>>(0xD600, "OC", Format::kSS),
    row<xc>(0xD700, "XC", Format::kSS),
    row<translate>(0xDC00, "TR", Format::kSS),
    row<translate_and_test, kNoStore>(0xDD00, "TRT", Format::kSS),
};

}  // namespace

Rows character_rows() { return kRows; }

}  // namespace tormel::engine::s370x
