// Binary arithmetic and comparison. The signed additions, subtractions and left shifts interrupt on
// overflow when the program mask allows; the logical ones report a carry in the condition code.

#include "engine/target/s370x/tcg/extension/families.h"
#include "engine/target/s370x/tcg/extension/operands.h"
#include "engine/target/s370x/tcg/fixed_point.h"
#include "engine/target/s370x/tcg/shift_instructions.h"

namespace tormel::engine::s370x::extension {
namespace {

template <auto kSource>
constexpr auto multiply_logical =
    fixed_point_instructions::multiply<uint32_t, kSource, CpuState, Instruction>;
template <auto kSource>
constexpr auto divide_logical =
    fixed_point_instructions::divide_logical<uint32_t, kSource, CpuState, Instruction>;

// The distinct-operands forms: R1 = second operand with R3.
template <auto kSource>
constexpr auto add_distinct =
    fixed_point_instructions::add_distinct<int32_t, kSource, CpuState, Instruction>;
template <auto kSource>
constexpr auto add_logical_distinct =
    fixed_point_instructions::add_logical_distinct<uint32_t, kSource, CpuState, Instruction>;
constexpr auto subtract_distinct =
    fixed_point_instructions::subtract_distinct<int32_t, CpuState, Instruction>;
constexpr auto subtract_logical_distinct =
    fixed_point_instructions::subtract_logical_distinct<uint32_t, CpuState, Instruction>;

template <typename T>
constexpr auto add_to_storage = fixed_point_instructions::add_to_storage<T, CpuState, Instruction>;
template <typename T>
constexpr auto compare_storage_immediate =
    fixed_point_instructions::compare_storage_immediate<T, CpuState, Instruction>;

constexpr InstructionRow kRows[] = {
    row<add<immediate2<>>, kFixedOverflow>(0xA70A, "AHI", Format::kRI),
    row<add<immediate2<>>, kFixedOverflow>(0xC209, "AFI", Format::kRIL),
    row<add<word2>, kFixedOverflow | kNoStore>(0xE35A, "AY", Format::kRXY),
    row<add<halfword2>, kFixedOverflow | kNoStore>(0xE37A, "AHY", Format::kRXY),
    row<add_distinct<register2>, kFixedOverflow>(0xB9F8, "ARK", Format::kRRF),
    row<add_distinct<immediate2<>>, kFixedOverflow>(0xECD8, "AHIK", Format::kRIEd),
    row<add_to_storage<int32_t>, kFixedOverflow>(0xEB6A, "ASI", Format::kSIY),
    row<add_to_storage<int64_t>, kFixedOverflow>(0xEB7A, "AGSI", Format::kSIY),

    row<add_logical<immediate2<>>>(0xC20B, "ALFI", Format::kRIL),
    row<add_logical<word2>, kNoStore>(0xE35E, "ALY", Format::kRXY),
    row<add_logical_distinct<register2>>(0xB9FA, "ALRK", Format::kRRF),
    row<add_logical_distinct<immediate2<>>>(0xECDA, "ALHSIK", Format::kRIEd),
    row<add_to_storage<uint32_t>>(0xEB6E, "ALSI", Format::kSIY),
    row<add_to_storage<uint64_t>>(0xEB7E, "ALGSI", Format::kSIY),
    row<add_logical_with_carry<register2>>(0xB998, "ALCR", Format::kRRE),
    row<add_logical_with_carry<word2>, kNoStore>(0xE398, "ALC", Format::kRXY),

    row<subtract<word2>, kFixedOverflow | kNoStore>(0xE35B, "SY", Format::kRXY),
    row<subtract<halfword2>, kFixedOverflow | kNoStore>(0xE37B, "SHY", Format::kRXY),
    row<subtract_distinct, kFixedOverflow>(0xB9F9, "SRK", Format::kRRF),
    row<subtract_logical<immediate2<>>>(0xC205, "SLFI", Format::kRIL),
    row<subtract_logical<word2>, kNoStore>(0xE35F, "SLY", Format::kRXY),
    row<subtract_logical_distinct>(0xB9FB, "SLRK", Format::kRRF),
    row<subtract_logical_with_borrow<register2>>(0xB999, "SLBR", Format::kRRE),
    row<subtract_logical_with_borrow<word2>, kNoStore>(0xE399, "SLB", Format::kRXY),

    row<multiply_single<word2>, kNoStore>(0x7100, "MS", Format::kRX),
    row<multiply_single<immediate2<>>>(0xA70C, "MHI", Format::kRI),
    row<multiply_single<register2>>(0xB252, "MSR", Format::kRRE),
    row<multiply_single<immediate2<>>>(0xC201, "MSFI", Format::kRIL),
    row<multiply_single<word2>, kNoStore>(0xE351, "MSY", Format::kRXY),
    row<multiply_single<halfword2>, kNoStore>(0xE37C, "MHY", Format::kRXY),
    row<multiply<word2>, kEvenR1 | kNoStore>(0xE35C, "MFY", Format::kRXY),
    row<multiply_logical<register2>, kEvenR1>(0xB996, "MLR", Format::kRRE),
    row<multiply_logical<word2>, kEvenR1 | kNoStore>(0xE396, "ML", Format::kRXY),
    row<divide_logical<register2>, kEvenR1 | kNoStore>(0xB997, "DLR", Format::kRRE),
    row<divide_logical<word2>, kEvenR1 | kNoStore>(0xE397, "DL", Format::kRXY),

    row<load_and_test<word2>, kNoStore>(0xE312, "LT", Format::kRXY),
    row<compare<immediate2<>>>(0xA70E, "CHI", Format::kRI),
    row<compare<immediate2<>>>(0xC20D, "CFI", Format::kRIL),
    row<compare<relative_long2<int16_t>>, kNoStore>(0xC605, "CHRL", Format::kRIL),
    row<compare<relative_long2<int32_t>>, kNoStore>(0xC60D, "CRL", Format::kRIL),
    row<compare<word2>, kNoStore>(0xE359, "CY", Format::kRXY),
    row<compare<halfword2>, kNoStore>(0xE379, "CHY", Format::kRXY),
    row<compare_logical<immediate2<>>>(0xC20F, "CLFI", Format::kRIL),
    row<compare_logical<relative_long2<uint16_t>>, kNoStore>(0xC607, "CLHRL", Format::kRIL),
    row<compare_logical<relative_long2<uint32_t>>, kNoStore>(0xC60F, "CLRL", Format::kRIL),
    row<compare_logical<word2>, kNoStore>(0xE355, "CLY", Format::kRXY),
    row<compare_storage_immediate<int16_t>, kNoStore>(0xE554, "CHHSI", Format::kSIL),
    row<compare_storage_immediate<uint16_t>, kNoStore>(0xE555, "CLHHSI", Format::kSIL),
    row<compare_storage_immediate<int64_t>, kNoStore>(0xE558, "CGHSI", Format::kSIL),
    row<compare_storage_immediate<uint64_t>, kNoStore>(0xE559, "CLGHSI", Format::kSIL),
    row<compare_storage_immediate<int32_t>, kNoStore>(0xE55C, "CHSI", Format::kSIL),
    row<compare_storage_immediate<uint32_t>, kNoStore>(0xE55D, "CLFHSI", Format::kSIL),
};

}  // namespace

Rows arithmetic_rows() { return kRows; }

}  // namespace tormel::engine::s370x::extension
