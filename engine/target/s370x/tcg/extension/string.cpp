// Moving, comparing, searching and summing strings that have a long length or an ending character.

#include <algorithm>

#include "engine/target/s370x/tcg/character_instructions.h"
#include "engine/target/s370x/tcg/extension/counted_operand.h"
#include "engine/target/s370x/tcg/extension/families.h"
#include "engine/target/s370x/tcg/load_store.h"

namespace tormel::engine::s370x::extension {
namespace {

namespace character = character_instructions;

// The limit counts characters, not bytes, so one execution of MVCLU may move twice as many bytes
// as one of MVCLE. A longer operand ends with condition code 3 and the program branches back to
// continue.
template <typename Character>
constexpr auto move_long =
    character::move_long_extended<Character, kCharactersPerExecution, CpuState, Instruction>;
template <typename Character>
constexpr auto compare_long =
    character::compare_long_extended<Character, kCharactersPerExecution, CpuState, Instruction>;
// The uint64_t factor makes the product at least 64 bits wide.
constexpr auto checksum =
    character::checksum<kCharactersPerExecution * uint64_t{4}, CpuState, Instruction>;

constexpr auto move_string = character_instructions::move_string<CpuState, Instruction>;
constexpr auto compare_string = character_instructions::compare_string<CpuState, Instruction>;
// Character sets both the width compared and the step: SRSTU advances two bytes at a time and does
// not match across two characters.
template <typename Character>
constexpr auto search_string =
    character_instructions::search_string<Character, CpuState, Instruction>;

// Each operand is an address and a length in an even-odd register pair, so an odd R1 or R3 is a
// specification exception.
constexpr RowFlags kPairs = kEvenR1 | kEvenR3;

// CKSM has a pair in R2 alone; R1 holds the running sum.
constexpr InstructionRow kRows[] = {
    row<move_long<uint8_t>, kPairs>(0xA800, "MVCLE", Format::kRS),
    row<move_long<uint16_t>, kPairs>(0xEB8E, "MVCLU", Format::kRSY),
    row<compare_long<uint8_t>, kPairs | kNoStore>(0xA900, "CLCLE", Format::kRS),
    row<compare_long<uint16_t>, kPairs | kNoStore>(0xEB8F, "CLCLU", Format::kRSY),
    row<checksum, kEvenR2 | kNoStore>(0xB241, "CKSM", Format::kRRE),
    row<move_string>(0xB255, "MVST", Format::kRRE),
    row<compare_string, kNoStore>(0xB25D, "CLST", Format::kRRE),
    row<search_string<uint8_t>, kNoStore>(0xB25E, "SRST", Format::kRRE),
    row<search_string<uint16_t>, kNoStore>(0xB9BE, "SRSTU", Format::kRRE),
};

}  // namespace

Rows string_rows() { return kRows; }

}  // namespace tormel::engine::s370x::extension
