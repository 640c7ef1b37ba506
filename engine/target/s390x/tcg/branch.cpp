// Branches, EXECUTE, and the instructions that change the addressing mode. The branches on
// condition and the branches and saves are listed once for both processors
// (s370x/tcg/branch_instructions.h).

#include "engine/target/s390x/tcg/branch.h"

#include <atomic>

#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/interpreter.h"
#include "engine/target/s390x/tcg/load_store.h"

namespace tormel::engine::s390x {
namespace {

template <auto kTarget>
constexpr auto branch_on_condition =
    branch_instructions::branch_on_condition<kTarget, CpuState, Instruction>;
template <auto kTarget>
constexpr auto branch_on_count =
    branch_instructions::branch_on_count<kTarget, CpuState, Instruction>;

// BCR 15,0 serializes, and so does BCR 14,0 with the fast-BCR-serialization facility: other
// processors see every store that came before it.
Branch branch_on_condition_register(CpuState& env, const Instruction& in) noexcept {
  if (in.r2 == 0 && in.r1 >= 14) std::atomic_thread_fence(std::memory_order_seq_cst);
  return branch_on_condition<to_register2>(env, in);
}

// In the 24-bit mode the byte left of the link holds the instruction-length code, the condition
// code and the program mask.
template <auto kTarget>
Branch branch_and_link(CpuState& env, const Instruction& in) noexcept {
  const Branch branch = kTarget(env, in);
  uint64_t link = return_address(env, in);
  if (env.psw.addressing_mode() == AddressingMode::k24) {
    link |= uint64_t{in.length / 2u << 6 | env.cc.get() << 4 | env.psw.program_mask()} << 24;
  }
  env.gpr[in.r1] = link;
  return branch;
}

template <auto kTarget>
Branch branch_on_count_word(CpuState& env, const Instruction& in) noexcept {
  const Branch branch = kTarget(env, in);
  const uint32_t count = env.low(in.r1) - 1;
  env.set_low(in.r1, count);
  return count != 0 ? branch : Branch{};
}

// BRANCH ON INDEX HIGH, or with kHigh false LOW OR EQUAL. The limit is read before R1 changes,
// which it may be.
template <bool kHigh, auto kTarget>
Branch branch_on_index_word(CpuState& env, const Instruction& in) noexcept {
  const Branch branch = kTarget(env, in);
  const auto limit = static_cast<int32_t>(env.low(in.r3 | 1));
  const auto index = static_cast<int32_t>(env.low(in.r1) + env.low(in.r3));
  env.set_low(in.r1, index);
  return (index > limit) == kHigh ? branch : Branch{};
}

template <bool kHigh, auto kTarget>
Branch branch_on_index(CpuState& env, const Instruction& in) noexcept {
  const Branch branch = kTarget(env, in);
  const auto limit = static_cast<int64_t>(env.gpr[in.r3 | 1]);
  const auto index = static_cast<int64_t>(env.gpr[in.r1] + env.gpr[in.r3]);
  env.gpr[in.r1] = index;
  return (index > limit) == kHigh ? branch : Branch{};
}

void execute(CpuState& env, const Instruction& in) { execute_target(env, in, address2(env, in)); }

void execute_relative(CpuState& env, const Instruction& in) {
  execute_target(env, in, relative_address(env, in, in.i2));
}

uint64_t address_mask_of(AddressingMode mode) {
  switch (mode) {
    case AddressingMode::k64:
      return kAddressMask64;
    case AddressingMode::k31:
      return kAddressMask31;
    case AddressingMode::k24:
      break;
  }
  return kAddressMask24;
}

void set_addressing_mode(CpuState& env, AddressingMode mode) {
  uint64_t bits = 0;
  if (mode != AddressingMode::k24) bits |= kPsw31BitAddressing;
  if (mode == AddressingMode::k64) bits |= kPsw64BitAddressing;
  env.psw.mask = (env.psw.mask & ~kPswAddressingMode) | bits;
  env.address_mask = address_mask_of(mode);
}

// The mode and address that a register names for BRANCH AND SET MODE: bit 63 asks for the 64-bit
// mode, else bit 32 for the 31-bit one.
void branch_to_mode_of(CpuState& env, uint64_t target) {
  AddressingMode mode = AddressingMode::k24;
  if (target & 1) {
    mode = AddressingMode::k64;
  } else if (target & 0x80000000) {
    mode = AddressingMode::k31;
  }
  set_addressing_mode(env, mode);
  env.psw.address = env.wrap(target & ~uint64_t{1});
}

// The current mode, as BRANCH AND SET MODE saves it: bit 63 in the 64-bit mode, else bit 32.
void branch_and_set_mode(CpuState& env, const Instruction& in) {
  const uint64_t target = env.gpr[in.r2];
  if (in.r1 != 0) {
    if (env.psw.has(kPsw64BitAddressing)) {
      env.gpr[in.r1] |= 1;
    } else {
      env.set_low(in.r1, (env.low(in.r1) & 0x7FFFFFFF) |
                             (env.psw.has(kPsw31BitAddressing) ? 0x80000000 : 0));
    }
  }
  if (in.r2 != 0) branch_to_mode_of(env, target);
}

void branch_and_save_and_set_mode(CpuState& env, const Instruction& in) {
  const uint64_t target = env.gpr[in.r2];
  if (env.psw.has(kPsw64BitAddressing)) {
    env.gpr[in.r1] = in.next | 1;
  } else {
    env.gpr[in.r1] = return_address(env, in);
  }
  if (in.r2 != 0) branch_to_mode_of(env, target);
}

// The updated instruction address must fit the new mode.
template <AddressingMode kMode>
void set_addressing_mode(CpuState& env, const Instruction& in) {
  if ((in.next & ~address_mask_of(kMode)) != 0) {
    tcg_program_interrupt_exit(ProgramCode::kSpecification);
  }
  set_addressing_mode(env, kMode);
}

void test_addressing_mode(CpuState& env, const Instruction&) noexcept {
  static constexpr unsigned kCodes[] = {0, 1, 3};
  env.cc.set(kCodes[static_cast<unsigned>(env.psw.addressing_mode())]);
}

constexpr std::array kOwnRows{
    row<branch_on_condition_register>(0x0700, "BCR", Format::kRR),

    row<branch_and_link<to_register2>>(0x0500, "BALR", Format::kRR),
    row<branch_and_link<to_address2>>(0x4500, "BAL", Format::kRX),

    row<branch_on_count_word<to_register2>>(0x0600, "BCTR", Format::kRR),
    row<branch_on_count_word<to_address2>>(0x4600, "BCT", Format::kRX),
    row<branch_on_count_word<to_relative2>>(0xA706, "BRCT", Format::kRI),
    row<branch_on_count<to_register2>>(0xB946, "BCTGR", Format::kRRE),
    row<branch_on_count<to_address2>>(0xE346, "BCTG", Format::kRXY),
    row<branch_on_count<to_relative2>>(0xA707, "BRCTG", Format::kRI),

    row<branch_on_index_word<true, to_address2>>(0x8600, "BXH", Format::kRS),
    row<branch_on_index_word<false, to_address2>>(0x8700, "BXLE", Format::kRS),
    row<branch_on_index_word<true, to_relative2>>(0x8400, "BRXH", Format::kRSI),
    row<branch_on_index_word<false, to_relative2>>(0x8500, "BRXLE", Format::kRSI),
    row<branch_on_index<true, to_address2>>(0xEB44, "BXHG", Format::kRSY),
    row<branch_on_index<false, to_address2>>(0xEB45, "BXLEG", Format::kRSY),
    row<branch_on_index<true, to_relative2>>(0xEC44, "BRXHG", Format::kRIEd),
    row<branch_on_index<false, to_relative2>>(0xEC45, "BRXLG", Format::kRIEd),

    row<execute, kControl>(0x4400, "EX", Format::kRX),
    row<execute_relative, kControl>(0xC600, "EXRL", Format::kRIL),

    row<branch_and_set_mode, kControl>(0x0B00, "BSM", Format::kRR),
    row<branch_and_save_and_set_mode, kControl>(0x0C00, "BASSM", Format::kRR),
    row<test_addressing_mode>(0x010B, "TAM", Format::kE),
    row<set_addressing_mode<AddressingMode::k24>, kControl>(0x010C, "SAM24", Format::kE),
    row<set_addressing_mode<AddressingMode::k31>, kControl>(0x010D, "SAM31", Format::kE),
    row<set_addressing_mode<AddressingMode::k64>, kControl>(0x010E, "SAM64", Format::kE),
};

}  // namespace

Rows branch_rows() {
  static constexpr auto kRows =
      s370x::executor::join(branch_instructions::rows<S390Architecture>(), kOwnRows);
  return kRows;
}

}  // namespace tormel::engine::s390x
