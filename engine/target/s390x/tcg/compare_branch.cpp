// Comparisons that trap instead of setting the condition code, and the count that branches in a
// high word. The comparisons that branch are listed once for both processors
// (s370x/tcg/compare_branch_instructions.h).

#include "engine/target/s370x/tcg/compare_branch_instructions.h"
#include "engine/target/s390x/lowcore.h"
#include "engine/target/s390x/tcg/fixed_point.h"
#include "engine/target/s390x/tcg/instruction_families.h"

namespace tormel::engine::s390x {
namespace {

using namespace fixed;
using compare_branch_instructions::comparison_selected;

// BRCTH counts in R1's high word, which the high-word facility makes a register of its own.
Branch branch_on_count_high(CpuState& env, const Instruction& in) noexcept {
  const uint32_t count = env.high(in.r1) - 1;
  env.set_high(in.r1, count);
  return count != 0 ? Branch{true, relative_address(env, in, in.i2)} : Branch{};
}

// The data-exception code of a trap.
constexpr uint8_t kCompareAndTrap = 0xFF;

// With it, a data exception shows its code in the floating-point-control register too.
constexpr uint64_t kAfpRegisterControl = uint64_t{1} << (63 - 45);  // of CR0

// The code goes into the assigned locations now: the program interruption that follows leaves them
// as they are.
[[noreturn]] void data_exception(CpuState& env, uint8_t code) {
  lowcore::write(env, lowcore::kDataExceptionCode, code);
  if ((env.cregs[0] & kAfpRegisterControl) != 0) env.fpc = (env.fpc & ~0xFF00u) | code << 8;
  tcg_program_interrupt_exit(ProgramCode::kData);
}

template <Width T, auto kSource>
void compare_and_trap(CpuState& env, const Instruction& in) {
  if (comparison_selected<T, kSource>(env, in)) data_exception(env, kCompareAndTrap);
}

constexpr std::array kOwnRows{
    row<branch_on_count_high>(0xCC06, "BRCTH", Format::kRIL),

    row<compare_and_trap<int32_t, register2<int32_t>>, kNoStore>(0xB972, "CRT", Format::kRRF),
    row<compare_and_trap<int64_t, register2<int64_t>>, kNoStore>(0xB960, "CGRT", Format::kRRF),
    row<compare_and_trap<uint32_t, register2<uint32_t>>, kNoStore>(0xB973, "CLRT", Format::kRRF),
    row<compare_and_trap<uint64_t, register2<uint64_t>>, kNoStore>(0xB961, "CLGRT", Format::kRRF),
    row<compare_and_trap<int32_t, immediate2<int32_t>>, kNoStore>(0xEC72, "CIT", Format::kRIEa),
    row<compare_and_trap<int64_t, immediate2<int64_t>>, kNoStore>(0xEC70, "CGIT", Format::kRIEa),
    row<compare_and_trap<uint32_t, immediate2<uint16_t>>, kNoStore>(0xEC73, "CLFIT", Format::kRIEa),
    row<compare_and_trap<uint64_t, immediate2<uint16_t>>, kNoStore>(0xEC71, "CLGIT", Format::kRIEa),
};

}  // namespace

Rows compare_branch_rows() {
  static constexpr auto kRows =
      s370x::executor::join(compare_branch_instructions::rows<S390Architecture>(), kOwnRows);
  return kRows;
}

}  // namespace tormel::engine::s390x
