/*
 * Joins the branch rows shared between processors with this processor's own into one table, and
 * defines the handlers that only this table needs.
 */
#include "engine/target/s370x/tcg/branch.h"

#include "engine/target/s370x/tcg/instruction_families.h"
#include "engine/target/s370x/tcg/interpreter.h"

namespace tormel::engine::s370x {
namespace {

// With 24-bit addresses, the first byte of the link holds the instruction-length code, the
// condition code and the program mask.
template <auto kTarget>
Branch branch_and_link(CpuState& env, const Instruction& in) noexcept {
  // The target is taken before R1 is overwritten, so BALR 1,1 still branches to the old R1.
  const Branch branch = branch_and_save<kTarget>(env, in);
  if (!env.psw.has(kPsw31BitAddressing)) {
    // The OR needs the link's top byte to be zero. BALR, 2 bytes long, with condition code 2 and
    // mask 0xA gives 0x40 | 0x20 | 0x0A = 0x6A.
    env.gpr[in.r1] |= (in.length / 2u << 6 | env.cc.get() << 4 | env.psw.program_mask()) << 24;
  }
  return branch;
}

void execute(CpuState& env, const Instruction& in) { s370_execute(env, in, address2(env, in)); }

constexpr std::array kOwnRows{
    row<branch_and_link<to_register2>>(0x0500, "BALR", Format::kRR),
    row<branch_on_count<to_register2>>(0x0600, "BCTR", Format::kRR),
    row<branch_on_condition<to_register2>>(0x0700, "BCR", Format::kRR),
    row<execute, kControl>(0x4400, "EX", Format::kRX),
    row<branch_and_link<to_address2>>(0x4500, "BAL", Format::kRX),
    row<branch_on_count<to_address2>>(0x4600, "BCT", Format::kRX),
    row<branch_on_index<true, to_address2>>(0x8600, "BXH", Format::kRS),
    row<branch_on_index<false, to_address2>>(0x8700, "BXLE", Format::kRS),
};

}  // namespace

Rows branch_rows() {
  // Built at compile time with static storage, so the array outlives the call.
  static constexpr auto kRows =
      executor::join(branch_instructions::rows<S370Architecture>(), kOwnRows);
  return kRows;
}

}  // namespace tormel::engine::s370x
