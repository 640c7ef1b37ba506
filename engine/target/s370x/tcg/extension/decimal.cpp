// Conversions between packed numbers and ASCII or Unicode digits, and the test of a packed number.

#include "engine/target/s370x/tcg/conversion.h"
#include "engine/target/s370x/tcg/decimal_text_instructions.h"
#include "engine/target/s370x/tcg/extension/families.h"
#include "engine/target/s370x/tcg/s370_decimal.h"

namespace tormel::engine::s370x::extension {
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
    row<convert_to_binary, kNoStore>(0xE306, "CVBY", Format::kRXY),
    row<convert_to_decimal>(0xE326, "CVDY", Format::kRXY),
    row<test_decimal, kNoStore>(0xEBC0, "TP", Format::kRSL),
};

}  // namespace

Rows decimal_rows() { return kRows; }

}  // namespace tormel::engine::s370x::extension
