#include "engine/target/s370x/tcg/fixed_point.h"

#include <cstdlib>
#include <limits>

#include "engine/target/s370x/tcg/instruction_families.h"
#include "engine/target/s370x/tcg/shift_instructions.h"

namespace tormel::engine::s370x {
namespace {

constexpr auto load_positive =
    fixed_point_instructions::load_positive<int32_t, register2, CpuState, Instruction>;
constexpr auto load_negative =
    fixed_point_instructions::load_negative<int32_t, register2, CpuState, Instruction>;
constexpr auto load_complement =
    fixed_point_instructions::load_complement<int32_t, register2, CpuState, Instruction>;

template <auto kSource>
constexpr auto divide = fixed_point_instructions::divide<kSource, CpuState, Instruction>;

constexpr InstructionRow kRows[] = {
    row<load_positive, kFixedOverflow>(0x1000, "LPR", Format::kRR),
    row<load_negative>(0x1100, "LNR", Format::kRR),
    row<load_and_test<register2>>(0x1200, "LTR", Format::kRR),
    row<load_complement, kFixedOverflow>(0x1300, "LCR", Format::kRR),
    row<add<register2>, kFixedOverflow>(0x1A00, "AR", Format::kRR),
    row<add<halfword2>, kFixedOverflow | kNoStore>(0x4A00, "AH", Format::kRX),
    row<add<word2>, kFixedOverflow | kNoStore>(0x5A00, "A", Format::kRX),
    row<subtract<register2>, kFixedOverflow>(0x1B00, "SR", Format::kRR),
    row<subtract<halfword2>, kFixedOverflow | kNoStore>(0x4B00, "SH", Format::kRX),
    row<subtract<word2>, kFixedOverflow | kNoStore>(0x5B00, "S", Format::kRX),
    row<add_logical<register2>>(0x1E00, "ALR", Format::kRR),
    row<add_logical<word2>, kNoStore>(0x5E00, "AL", Format::kRX),
    row<subtract_logical<register2>>(0x1F00, "SLR", Format::kRR),
    row<subtract_logical<word2>, kNoStore>(0x5F00, "SL", Format::kRX),
    row<compare<register2>>(0x1900, "CR", Format::kRR),
    row<compare<halfword2>, kNoStore>(0x4900, "CH", Format::kRX),
    row<compare<word2>, kNoStore>(0x5900, "C", Format::kRX),
    row<compare_logical<register2>>(0x1500, "CLR", Format::kRR),
    row<compare_logical<word2>, kNoStore>(0x5500, "CL", Format::kRX),
    row<multiply<register2>, kEvenR1>(0x1C00, "MR", Format::kRR),
    row<multiply<word2>, kEvenR1 | kNoStore>(0x5C00, "M", Format::kRX),
    row<multiply_single<halfword2>, kNoStore>(0x4C00, "MH", Format::kRX),
    row<divide<register2>, kEvenR1 | kNoStore>(0x1D00, "DR", Format::kRR),
    row<divide<word2>, kEvenR1 | kNoStore>(0x5D00, "D", Format::kRX),
};

}  // namespace

Rows fixed_point_rows() { return kRows; }

Rows shift_rows() {
  static constexpr auto kShiftRows = shift_instructions::rows<S370Architecture>();
  return kShiftRows;
}

}  // namespace tormel::engine::s370x
