#pragma once

#include <cstdint>
#include <vector>

#include "engine/target/s370x/cpu_state.h"
#include "engine/target/s370x/tcg/decoder.h"
#include "engine/target/s370x/tcg/executor_block.h"

// Decoding into blocks, written once over the architecture (executor_row.h). Opcodes that an
// architecture does not admit never have a row there, and so never match.
namespace tormel::engine::s370x::executor {

namespace translate_internal {

inline constexpr size_t kLongestBlock = 256;  // instructions

// The branches with a mask in R1, which is 0 for "never" and 15 for "always".
constexpr bool has_branch_mask(uint16_t opcode) {
  switch (opcode) {
    case 0x0700:  // BCR
    case 0x4700:  // BC
    case 0xA704:  // BRC
    case 0xC004:  // BRCL
    case 0xE347:  // BIC
      return true;
    default:
      return false;
  }
}

// The branches on count and index, which fall through at their end.
constexpr bool is_loop_branch(uint16_t opcode) {
  switch (opcode) {
    case 0x0600:  // BCTR
    case 0x4600:  // BCT
    case 0x8600:  // BXH
    case 0x8700:  // BXLE
    case 0x8400:  // BRXH
    case 0x8500:  // BRXLE
    case 0xA706:  // BRCT
    case 0xA707:  // BRCTG
    case 0xB946:  // BCTGR
    case 0xE346:  // BCTG
    case 0xEB44:  // BXHG
    case 0xEB45:  // BXLEG
    case 0xEC44:  // BRXHG
    case 0xEC45:  // BRXLG
      return true;
    default:
      return false;
  }
}

template <class Instruction>
bool may_branch(const Instruction& in) {
  if (!in.row->has(kBranch) || (in.row->format == Format::kRR && in.r2 == 0)) return false;
  return !has_branch_mask(in.row->opcode) || in.r1 != 0;
}

// A branch that may fall through, behind which there is code for the block to go on with: a
// loop's inner test, say, which would otherwise cost an entry into a block of its own each round.
// What follows a branch that is always taken may be data. Compare-and-branch rows also fall
// through.
template <class Instruction>
bool may_fall_through(const Instruction& in) {
  const uint16_t opcode = in.row->opcode;
  if (has_branch_mask(opcode)) return in.r1 != 0xF;
  if (is_loop_branch(opcode)) return true;
  const uint8_t first = opcode >> 8;
  return first == 0xEC;
}

// The block starts at the PSW address.
template <class State, class Instruction>
bool closes_counted_loop(const State& env, const Instruction& in) {
  switch (in.row->opcode) {
    case 0xA706:  // BRCT
    case 0xA707:  // BRCTG
      return relative_address(env, in, in.i2) == env.psw.address;
    case 0x4600:  // BCT
    case 0xE346:  // BCTG
      return in.x2 == kZeroRegister && address2(env, in) == env.psw.address;
    default:
      return false;
  }
}

template <class Arch>
typename Arch::Step make_step(StepFunction<Arch> run, const typename Arch::Instruction& in) {
  typename Arch::Step step{};
  step.run = run;
  step.in = in;
  return step;
}

template <class Arch>
typename Arch::Step make_step(const typename Arch::State& env,
                              const typename Arch::Instruction& in) {
  if (in.row == nullptr) return make_step<Arch>(&Steps<Arch>::execute_self, in);
  if (in.row->step == nullptr || check_row(env, in) != ProgramCode::kNone) {
    return make_step<Arch>(&Steps<Arch>::control_step, in);
  }
  if (in.row->has(kFixedOverflow) && env.psw.has(kPswFixedPointOverflow)) {
    return make_step<Arch>(&Steps<Arch>::overflow_checking_step, in);
  }
  if (closes_counted_loop(env, in)) {
    typename Arch::Step step = make_step<Arch>(Steps<Arch>::counted_loop_step(in), in);
    step.predicted_base = env.gpr[in.b2];
    return step;
  }
  return make_step<Arch>(in.row->step, in);
}

// BCR 14,0 and 15,0, after which code that another processor has stored must be seen: the block
// ends there, and the next one is checked as it is entered.
template <class Instruction>
bool serializes(const Instruction& in) {
  return in.row->opcode == 0x0700 && in.r2 == 0 && in.r1 >= 14;
}

template <class Arch>
bool ends_block(const typename Arch::Step& step) {
  if constexpr (Arch::kSerializingBranches) {
    if (step.in.row != nullptr && serializes(step.in)) return true;
  }
  return step.run == &Steps<Arch>::control_step || step.run == &Steps<Arch>::execute_self ||
         (may_branch(step.in) && !may_fall_through(step.in));
}

}  // namespace translate_internal

// Fills `block` with the instructions at the PSW address, which lie at `absolute`. The registers
// are read only to predict branches.
template <class Arch>
void translate_code(const typename Arch::State& env, uint64_t absolute,
                    const ModifiedCode& modified, typename Arch::Block& block) {
  using namespace translate_internal;
  using Address = typename Arch::Address;
  const Address start = env.psw.address;
  const uint8_t* code = &env.storage[absolute];
  // The next block of storage keys may be protected or mapped elsewhere.
  const Address room = Arch::bytes_to_block_end(start);

  std::vector<typename Arch::Step>& steps = block.steps;
  steps.clear();
  uint32_t size = 0;
  while (size < room && size + instruction_length(code[size]) <= room &&
         !(markable(absolute + size) && modified.s370_smc_marked(absolute + size))) {
    const auto in = decode(env, instruction_text(code + size), env.wrap(start + size));
    steps.push_back(make_step<Arch>(env, in));
    size += in.length;
    if (ends_block<Arch>(steps.back()) || steps.size() == kLongestBlock) break;
  }
  // A marked instruction, or one that crosses the boundary, is a block of its own with no bytes.
  if (steps.empty()) {
    typename Arch::Instruction at_start{};
    at_start.address = start;
    steps.push_back(make_step<Arch>(&Steps<Arch>::execute_self, at_start));
  }
  // A loop of one instruction: a BRANCH ON COUNT at the start of the block, back to itself.
  if (steps[0].run == Steps<Arch>::counted_loop_step(steps[0].in)) {
    steps[0].run = Steps<Arch>::counted_spin_step(steps[0].in);
  }

  for (size_t i = 0; i < steps.size(); ++i) steps[i].count = i + 1;
  typename Arch::Instruction behind{};
  behind.next = steps.back().in.next;
  typename Arch::Step last = make_step<Arch>(&Steps<Arch>::leave_block, behind);
  last.count = steps.back().count;
  steps.push_back(last);
  // No room to spare: the blocks are most of a processor's memory.
  steps.shrink_to_fit();
  for (auto& step : steps) {
    step.first = steps.data();
    step.successor = &no_block<Arch>;
  }
  block.address = start;
  block.code = CodeSnapshot({code, size});
}

}  // namespace tormel::engine::s370x::executor
