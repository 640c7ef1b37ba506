// The conversions between packed numbers and ASCII or Unicode digits, and the test of a packed
// number, shared with the System/370 processor.

#include "engine/target/s370x/tcg/decimal_text_instructions.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

namespace text = decimal_text_instructions;
using text::kAscii;
using text::kUnicode;

template <uint32_t kCharacterSize>
constexpr auto pack_text = text::pack_text<kCharacterSize, CpuState, Instruction>;
template <uint32_t kCharacterSize>
constexpr auto unpack_text = text::unpack_text<kCharacterSize, CpuState, Instruction>;
constexpr auto test_decimal = text::test_decimal<CpuState, Instruction>;

constexpr InstructionRow kRows[] = {
    row<pack_text<kUnicode>>(0xE100, "PKU", Format::kSS),
    row<unpack_text<kUnicode>>(0xE200, "UNPKU", Format::kSS),
    row<pack_text<kAscii>>(0xE900, "PKA", Format::kSS),
    row<unpack_text<kAscii>>(0xEA00, "UNPKA", Format::kSS),
    row<test_decimal, kNoStore>(0xEBC0, "TP", Format::kRSL),
};

}  // namespace

Rows decimal_text_rows() { return kRows; }

}  // namespace tormel::engine::s390x
