// Binary arithmetic and comparison. The forms that the z/Architecture processor has too are
// listed with the original ones, in fixed_point_instructions.h; this one it lists with its loads.

#include "engine/target/s370x/tcg/extension/families.h"
#include "engine/target/s370x/tcg/fixed_point.h"

namespace tormel::engine::s370x::extension {
namespace {

constexpr auto load_and_test_word =
    fixed_point_instructions::load_and_test<int32_t, word2, CpuState, Instruction>;

constexpr InstructionRow kRows[] = {
    row<load_and_test_word, kNoStore>(0xE312, "LT", Format::kRXY),
};

}  // namespace

Rows arithmetic_rows() { return kRows; }

}  // namespace tormel::engine::s370x::extension
