#include "engine/target/s370x/tcg/translate.h"

#include "engine/target/s370x/tcg/decoder.h"
#include "engine/target/s370x/tcg/instruction_row.h"
#include "engine/target/s370x/tcg/interpreter.h"
#include "engine/target/s370x/tcg/storage_access.h"

namespace tormel::engine::s370x {
namespace {

constexpr size_t kLongestBlock = 256;  // instructions

constexpr uint16_t kBcr = 0x0700;
constexpr uint16_t kBctr = 0x0600;
constexpr uint16_t kBct = 0x4600;
constexpr uint16_t kBxh = 0x8600;
constexpr uint16_t kBxle = 0x8700;
constexpr uint16_t kBc = 0x4700;
constexpr uint16_t kBrc = 0xA704;
constexpr uint16_t kBrct = 0xA706;
constexpr uint16_t kBrcl = 0xC004;

bool may_branch(const Instruction& in) {
  if (!in.row->has(kBranch) || (in.row->format == Format::kRR && in.r2 == 0)) return false;
  const uint16_t opcode = in.row->opcode;
  const bool has_mask = opcode == kBcr || opcode == kBc || opcode == kBrc || opcode == kBrcl;
  return !has_mask || in.r1 != 0;
}

// A branch that may fall through, behind which there is code for the block to go on with: a
// loop's inner test, say, which would otherwise cost an entry into a block of its own each round.
// What follows a branch that is always taken may be data.
bool may_fall_through(const Instruction& in) {
  const uint16_t opcode = in.row->opcode;
  const bool has_mask = opcode == kBcr || opcode == kBc || opcode == kBrc || opcode == kBrcl;
  if (has_mask) return in.r1 != 0xF;
  return opcode == kBct || opcode == kBctr || opcode == kBrct || opcode == kBxh || opcode == kBxle;
}

// The block starts at the PSW address.
bool closes_counted_loop(const CpuState& env, const Instruction& in) {
  if (in.row->opcode == kBrct) return relative_address(env, in, in.i2) == env.psw.address;
  return in.row->opcode == kBct && in.x2 == kZeroRegister && address2(env, in) == env.psw.address;
}

Step make_step(const CpuState& env, const Instruction& in) {
  if (in.row == nullptr) return {s370_execute_self, in};
  if (in.row->step == nullptr || check_row(env, in) != ProgramCode::kNone) {
    return {control_step, in};
  }
  if (in.row->has(kFixedOverflow) && env.psw.has(kPswFixedPointOverflow)) {
    return {overflow_checking_step, in};
  }
  if (closes_counted_loop(env, in)) {
    return {.run = counted_loop_step(in), .in = in, .predicted_base = env.gpr[in.b2]};
  }
  return {in.row->step, in};
}

bool ends_block(const Step& step) {
  return step.run == control_step || step.run == s370_execute_self ||
         (may_branch(step.in) && !may_fall_through(step.in));
}

}  // namespace

void s370_translate_code(const CpuState& env, uint32_t absolute, const ModifiedCode& modified,
                         Block& block) {
  const uint32_t start = env.psw.address;
  const uint8_t* code = &env.storage[absolute];
  // The next 2 KB may be protected or mapped elsewhere.
  const uint32_t room = bytes_to_block_end(start);

  std::vector<Step>& steps = block.steps;
  steps.clear();
  uint32_t size = 0;
  while (size < room && size + instruction_length(code[size]) <= room &&
         !modified.s370_smc_marked(absolute + size)) {
    const Instruction in = decode(env, instruction_text(code + size), start + size);
    steps.push_back(make_step(env, in));
    size += in.length;
    if (ends_block(steps.back()) || steps.size() == kLongestBlock) break;
  }
  // A marked instruction, or one that crosses the boundary, is a block of its own with no bytes.
  if (steps.empty()) steps.push_back({s370_execute_self, {.address = start}});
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

}  // namespace tormel::engine::s370x
