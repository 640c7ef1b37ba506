// Relative branches, comparisons that trap, and the addressing mode. The comparisons that branch
// are listed once for both processors (compare_branch_instructions.h).

#include "engine/target/s370x/tcg/branch.h"

#include "engine/target/s370x/psw.h"
#include "engine/target/s370x/tcg/compare_branch_instructions.h"
#include "engine/target/s370x/tcg/extension/families.h"
#include "engine/target/s370x/tcg/extension/operands.h"
#include "engine/target/s370x/tcg/interpreter.h"

namespace tormel::engine::s370x::extension {
namespace {

using compare_branch_instructions::comparison_selected;
using fixed_point_instructions::Width;

template <Width T, auto kSource>
void compare_and_trap(CpuState& env, const Instruction& in) {
  if (comparison_selected<T, kSource>(env, in)) s370_data_exception();
}

void execute_relative(CpuState& env, const Instruction& in) {
  s370_execute(env, in, relative_address(env, in, in.i2));
}

void test_addressing_mode(CpuState& env, const Instruction&) noexcept {
  env.cc.set(env.psw.has(kPsw31BitAddressing));
}

// No System/370 PSW format has room for the mode: it lasts until the next PSW is loaded.
template <uint32_t kAddressMask>
void set_addressing_mode(CpuState& env, const Instruction& in) {
  if (in.next > kAddressMask) tcg_program_interrupt_exit(ProgramCode::kSpecification);
  s370_set_31_bit_addressing(env, kAddressMask == kAddressMask31);
}

// The PSW is seen in its z/Architecture layout, in BC mode too.
void extract_psw(CpuState& env, const Instruction& in) noexcept {
  const uint64_t mask = s390_cpu_get_psw_mask(env);
  env.gpr[in.r1] = mask >> 32;
  if (in.r2 != 0) env.gpr[in.r2] = mask;
}

constexpr std::array kOwnRows{
    row<branch_on_index<true, to_relative2>>(0x8400, "BRXH", Format::kRSI),
    row<branch_on_index<false, to_relative2>>(0x8500, "BRXLE", Format::kRSI),
    row<branch_on_count<to_relative2>>(0xA706, "BRCT", Format::kRI),
    row<execute_relative, kControl>(0xC600, "EXRL", Format::kRIL),

    row<compare_and_trap<int32_t, register2<>>, kNoStore>(0xB972, "CRT", Format::kRRF),
    row<compare_and_trap<uint32_t, register2<>>, kNoStore>(0xB973, "CLRT", Format::kRRF),
    row<compare_and_trap<int32_t, immediate2<>>, kNoStore>(0xEC72, "CIT", Format::kRIEa),
    row<compare_and_trap<uint32_t, immediate2<uint16_t>>, kNoStore>(0xEC73, "CLFIT", Format::kRIEa),

    row<test_addressing_mode>(0x010B, "TAM", Format::kE),
    row<set_addressing_mode<kAddressMask24>, kControl>(0x010C, "SAM24", Format::kE),
    row<set_addressing_mode<kAddressMask31>, kControl>(0x010D, "SAM31", Format::kE),
    row<extract_psw>(0xB98D, "EPSW", Format::kRRE),
};

}  // namespace

Rows branch_rows() {
  static constexpr auto kRows =
      executor::join(compare_branch_instructions::rows<S370Architecture>(), kOwnRows);
  return kRows;
}

}  // namespace tormel::engine::s370x::extension
