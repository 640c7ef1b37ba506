#include "engine/target/s390x/tcg/translate.h"

#include "engine/target/s390x/tcg/decoder.h"
#include "engine/target/s390x/tcg/instruction_row.h"
#include "engine/target/s390x/tcg/interpreter.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

constexpr size_t kLongestBlock = 256;  // instructions

// The branches with a mask in R1, which is 0 for "never" and 15 for "always".
bool has_branch_mask(uint16_t opcode) {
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
bool is_loop_branch(uint16_t opcode) {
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

bool may_branch(const Instruction& in) {
  if (!in.row->has(kBranch) || (in.row->format == Format::kRR && in.r2 == 0)) return false;
  return !has_branch_mask(in.row->opcode) || in.r1 != 0;
}

// A branch that may fall through, behind which there is code for the block to go on with: a
// loop's inner test, say, which would otherwise cost an entry into a block of its own each round.
// What follows a branch that is always taken may be data. Compare-and-branch rows also fall through.
bool may_fall_through(const Instruction& in) {
  const uint16_t opcode = in.row->opcode;
  if (has_branch_mask(opcode)) return in.r1 != 0xF;
  if (is_loop_branch(opcode)) return true;
  const uint8_t first = opcode >> 8;
  return first == 0xEC;
}

// The block starts at the PSW address.
bool closes_counted_loop(const CpuState& env, const Instruction& in) {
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

Step make_step(const CpuState& env, const Instruction& in) {
  if (in.row == nullptr) return {execute_self, in};
  if (in.row->step == nullptr || check_row(env, in) != ProgramCode::kNone) {
    return {control_step, in};
  }
  if (in.row->has(kFixedOverflow) && env.psw.has(s370x::kPswFixedPointOverflow)) {
    return {overflow_checking_step, in};
  }
  if (closes_counted_loop(env, in)) {
    return {.run = counted_loop_step(in), .in = in, .predicted_base = env.gpr[in.b2]};
  }
  return {in.row->step, in};
}

// BCR 14,0 and 15,0, after which code that another processor has stored must be seen: the block
// ends there, and the next one is checked as it is entered.
bool serializes(const Instruction& in) {
  return in.row->opcode == 0x0700 && in.r2 == 0 && in.r1 >= 14;
}

bool ends_block(const Step& step) {
  if (step.in.row != nullptr && serializes(step.in)) return true;
  return step.run == control_step || step.run == execute_self ||
         (may_branch(step.in) && !may_fall_through(step.in));
}

}  // namespace

void s390_translate_code(const CpuState& env, uint64_t absolute, const ModifiedCode& modified,
                         Block& block) {
  const uint64_t start = env.psw.address;
  const uint8_t* code = &env.storage[absolute];
  // The next frame may be protected or mapped elsewhere.
  const uint64_t room = bytes_to_block_end(start);

  std::vector<Step>& steps = block.steps;
  steps.clear();
  uint32_t size = 0;
  while (size < room && size + instruction_length(code[size]) <= room &&
         !(markable(absolute + size) && modified.s370_smc_marked(absolute + size))) {
    const Instruction in = decode(env, instruction_text(code + size), env.wrap(start + size));
    steps.push_back(make_step(env, in));
    size += in.length;
    if (ends_block(steps.back()) || steps.size() == kLongestBlock) break;
  }
  // A marked instruction, or one that crosses the boundary, is a block of its own with no bytes.
  if (steps.empty()) steps.push_back({execute_self, {.address = start}});
  // A loop of one instruction: a BRANCH ON COUNT at the start of the block, back to itself.
  if (steps[0].run == counted_loop_step(steps[0].in)) steps[0].run = counted_spin_step(steps[0].in);

  for (size_t i = 0; i < steps.size(); ++i) steps[i].count = i + 1;
  steps.push_back({leave_block, {.next = steps.back().in.next}, steps.back().count});
  for (Step& step : steps) {
    step.first = steps.data();
    step.successor = &no_block;
  }
  block.address = start;
  block.code = CodeSnapshot({code, size});
}

}  // namespace tormel::engine::s390x
