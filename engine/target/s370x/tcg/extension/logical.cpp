/*
 * Builds the AND, OR, exclusive-OR and test-under-mask instructions of the extension from shared
 * templates and lists them in one table. An operation such as And is combined with an operand
 * shape: a 16-bit immediate on half a register, a 32-bit immediate, a storage word, or two source
 * registers with a separate target.
 */
#include "engine/target/s370x/tcg/logical.h"

#include "engine/target/s370x/tcg/extension/families.h"
#include "engine/target/s370x/tcg/extension/operands.h"
#include "engine/target/s370x/tcg/load_store_instructions.h"
#include "engine/target/s370x/tcg/shift_instructions.h"

namespace tormel::engine::s370x::extension {
namespace {

// The halves of a register that a 16-bit immediate works on, by their shift.
constexpr unsigned kHigh = 16;
constexpr unsigned kLow = 0;

namespace shared = load_store_instructions;

// Works on the 16 bits at shift kHalf and leaves the other half alone: NILH with 00FF turns
// 12345678 into 00345678.
template <typename Operation, unsigned kHalf>
constexpr auto bitwise_half =
    shared::bitwise_part<Operation, uint16_t, kHalf, CpuState, Instruction>;
template <unsigned kHalf>
constexpr auto test_half_under_mask = shared::test_part_under_mask<kHalf, CpuState, Instruction>;

// Combines R2 with R3 into R1, so both sources survive unless R1 names one of them.
template <typename Operation>
constexpr auto bitwise_distinct =
    fixed_point_instructions::bitwise_distinct<Operation, uint32_t, CpuState, Instruction>;

// The default int32_t operand type is already as wide as the register, so its sign has no effect
// on the bitwise forms.
constexpr InstructionRow kRows[] = {
    row<bitwise_half<And, kHigh>>(0xA506, "NILH", Format::kRI),
    row<bitwise_half<And, kLow>>(0xA507, "NILL", Format::kRI),
    row<bitwise_half<Or, kHigh>>(0xA50A, "OILH", Format::kRI),
    row<bitwise_half<Or, kLow>>(0xA50B, "OILL", Format::kRI),
    row<test_half_under_mask<kHigh>>(0xA700, "TMLH", Format::kRI),
    row<test_half_under_mask<kLow>>(0xA701, "TMLL", Format::kRI),
    row<bitwise_distinct<And>>(0xB9F4, "NRK", Format::kRRF),
    row<bitwise_distinct<Or>>(0xB9F6, "ORK", Format::kRRF),
    row<bitwise_distinct<ExclusiveOr>>(0xB9F7, "XRK", Format::kRRF),
    row<bitwise<ExclusiveOr, immediate2<>>>(0xC007, "XILF", Format::kRIL),
    row<bitwise<And, immediate2<>>>(0xC00B, "NILF", Format::kRIL),
    row<bitwise<Or, immediate2<>>>(0xC00D, "OILF", Format::kRIL),
    row<bitwise<And, storage2<>>, kNoStore>(0xE354, "NY", Format::kRXY),
    row<bitwise<Or, storage2<>>, kNoStore>(0xE356, "OY", Format::kRXY),
    row<bitwise<ExclusiveOr, storage2<>>, kNoStore>(0xE357, "XY", Format::kRXY),
};

}  // namespace

Rows logical_rows() { return kRows; }

}  // namespace tormel::engine::s370x::extension
