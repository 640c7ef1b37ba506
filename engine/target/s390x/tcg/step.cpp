#include "engine/target/s390x/tcg/step.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "engine/target/s390x/tcg/block.h"
#include "engine/target/s390x/tcg/instruction_row.h"
#include "engine/target/s390x/tcg/interpreter.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint16_t kBct = 0x4600;
constexpr uint16_t kBrct = 0xA706;
constexpr uint16_t kBrctg = 0xA707;
constexpr uint16_t kBctg = 0xE346;

void return_to_executor(CpuState& env, uint64_t address) { env.psw.address = address; }

// False when the budget is overdrawn.
bool charge_budget(CpuState& env, const Step* step) {
  return (env.running.budget -= step->count) >= 0;
}

// Runs the block again without its entry check: a store into it would have ended it, and only
// control instructions change the mapping. Stores by the channel or another processor are seen
// when the budget runs out.
[[gnu::always_inline]] inline void repeat_block(CpuState& env, Step* step) {
  if (!charge_budget(env, step)) [[unlikely]] {
    return return_to_executor(env, step->first->in.address);
  }
  step = step->first;
  step->run(env, step);
}

// Goes straight on to the block at `target` if it is known and passes its entry check. Whatever
// takes more work is the executor's.
[[gnu::always_inline]] inline void chain(CpuState& env, Step* step, uint64_t target) {
  if (!charge_budget(env, step)) return return_to_executor(env, target);
  Block* next = step->successor;
  if (!next->is_verified(target, env.running.context)) [[unlikely]] {
    next = env.running.jump_cache->at(target);
    if (!next->is_verified(target, env.running.context)) return return_to_executor(env, target);
    step->successor = next;
  }
  if (!next->code.unchanged()) return return_to_executor(env, target);
  env.running.code = next->code.range();
  step = next->steps.data();
  step->run(env, step);
}

// Counts down the register, in its right half unless kWide, and tells whether it is not zero.
template <unsigned kCounter, bool kWide>
[[gnu::always_inline]] inline bool count_down(CpuState& env) {
  if constexpr (kWide) {
    return --env.gpr[kCounter] != 0;
  } else {
    const uint32_t value = env.low(kCounter) - 1;
    env.set_low(kCounter, value);
    return value != 0;
  }
}

// Register numbers are template arguments because this is the innermost instruction of most loops.
template <unsigned kCounter, unsigned kBase, bool kWide>
void counted_loop(CpuState& env, Step* step) {
  if (kBase != kZeroRegister && env.gpr[kBase] != step->predicted_base) [[unlikely]] {
    return step->in.row->step(env, step);
  }
  if (!count_down<kCounter, kWide>(env)) [[unlikely]] {
    return run_next_step(env, step);
  }
  repeat_block(env, step);
}

// For a block that is nothing but a BRANCH ON COUNT to itself, whose counter is not its base:
// nothing but the counter and the budget changes from one round to the next, so all the rounds
// that the budget allows are run at once, and end just where they would have ended one by one.
template <unsigned kCounter, unsigned kBase, bool kWide>
void counted_spin(CpuState& env, Step* step) {
  if (kBase != kZeroRegister && env.gpr[kBase] != step->predicted_base) [[unlikely]] {
    return step->in.row->step(env, step);
  }
  // Round i leaves counter - i in the register; unless that is 0, it then charges one instruction
  // and, with the budget overdrawn, returns to the executor.
  const uint64_t counter = kWide ? env.gpr[kCounter] : env.low(kCounter);
  const int64_t budget = env.running.budget;
  const uint64_t rounds_to_zero =
      counter != 0 ? counter : (kWide ? std::numeric_limits<uint64_t>::max() : uint64_t{1} << 32);
  const uint64_t rounds_to_overdraw = static_cast<uint64_t>(std::max<int64_t>(budget, 0)) + 1;
  const uint64_t rounds = std::min(rounds_to_zero, rounds_to_overdraw);
  if constexpr (kWide) {
    env.gpr[kCounter] = counter - rounds;
  } else {
    env.set_low(kCounter, static_cast<uint32_t>(counter - rounds));
  }
  if (rounds_to_zero <= rounds_to_overdraw) {
    env.running.budget = static_cast<int32_t>(budget - static_cast<int64_t>(rounds - 1));
    return run_next_step(env, step);
  }
  env.running.budget = static_cast<int32_t>(budget - static_cast<int64_t>(rounds));
  return_to_executor(env, step->in.address);
}

constexpr unsigned kCounters = 16;
constexpr unsigned kBases = kZeroRegister + 1;
constexpr unsigned kLoops = kCounters * kBases;

template <bool kWide, unsigned... kIndex>
constexpr auto make_counted_loops(std::integer_sequence<unsigned, kIndex...>) {
  return std::array{&counted_loop<kIndex / kBases, kIndex % kBases, kWide>...};
}

template <bool kWide, unsigned... kIndex>
constexpr auto make_counted_spins(std::integer_sequence<unsigned, kIndex...>) {
  return std::array{&counted_spin<kIndex / kBases, kIndex % kBases, kWide>...};
}

// 0 for the 32-bit forms, 1 for the 64-bit ones, -1 for other rows.
int counted_width(const Instruction& in) {
  if (in.row == nullptr) return -1;
  switch (in.row->opcode) {
    case kBct:
    case kBrct:
      return 0;
    case kBctg:
    case kBrctg:
      return 1;
    default:
      return -1;
  }
}

}  // namespace

void follow_branch(CpuState& env, Step* step, uint64_t target) {
  if (target == step->first->in.address) return repeat_block(env, step);
  chain(env, step, target);
}

void leave_block(CpuState& env, Step* step) {
  env.running.code_overwritten = false;
  chain(env, step, step->in.next);
}

void control_step(CpuState& env, Step* step) {
  env.running.step = step;
  env.psw.address = step->in.next;
  perform_instruction(env, step->in);
  charge_budget(env, step);
}

void overflow_checking_step(CpuState& env, Step* step) {
  env.running.step = step;
  step->in.row->execute(env, step->in);
  check_fixed_overflow(env);
  if (env.running.code_overwritten) return leave_block(env, step);
  run_next_step(env, step);
}

void execute_self(CpuState& env, Step* step) {
  env.psw.address = step->in.address;
  env.running.budget -= step->count - 1 + interpret_instruction(env);
}

StepFunction counted_loop_step(const Instruction& in) {
  static constexpr auto kNarrow =
      make_counted_loops<false>(std::make_integer_sequence<unsigned, kLoops>());
  static constexpr auto kWide =
      make_counted_loops<true>(std::make_integer_sequence<unsigned, kLoops>());
  const int width = counted_width(in);
  if (width < 0) return nullptr;
  return (width ? kWide : kNarrow)[in.r1 * kBases + in.b2];
}

StepFunction counted_spin_step(const Instruction& in) {
  static constexpr auto kNarrow =
      make_counted_spins<false>(std::make_integer_sequence<unsigned, kLoops>());
  static constexpr auto kWide =
      make_counted_spins<true>(std::make_integer_sequence<unsigned, kLoops>());
  const int width = counted_width(in);
  if (width < 0 || in.r1 == in.b2) return counted_loop_step(in);
  return (width ? kWide : kNarrow)[in.r1 * kBases + in.b2];
}

}  // namespace tormel::engine::s390x
