#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "engine/target/s370x/cpu_state.h"
#include "engine/target/s370x/tcg/executor_block.h"

// The members of Steps (executor_row.h). Each processor's step.cpp includes this and instantiates
// Steps once; nothing else includes it. perform_instruction and interpret_instruction are the
// processor's own, found by argument-dependent lookup.
namespace tormel::engine::s370x::executor {

template <class Arch>
inline void Steps<Arch>::return_to_executor(State& env, Address address) {
  env.psw.address = address;
}

// False when the budget is overdrawn.
template <class Arch>
inline bool Steps<Arch>::charge_budget(State& env, const Step* step) {
  return (env.running.budget -= step->count) >= 0;
}

// Runs the block again without its entry check: a store into it would have ended it, and only
// control instructions change the mapping. Stores by the channel or another processor are seen
// when the budget runs out.
template <class Arch>
[[gnu::always_inline]] inline void Steps<Arch>::repeat_block(State& env, Step* step) {
  if (!charge_budget(env, step)) [[unlikely]] {
    return return_to_executor(env, step->first->in.address);
  }
  step = step->first;
  step->run(env, step);
}

// Goes straight on to the block at `target` if it is known and passes its entry check. Whatever
// takes more work is the executor's.
template <class Arch>
[[gnu::always_inline]] inline void Steps<Arch>::chain(State& env, Step* step, Address target) {
  if (!charge_budget(env, step)) return return_to_executor(env, target);
  auto* next = step->successor;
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

template <class Arch>
void Steps<Arch>::follow_branch(State& env, Step* step, Address target) {
  if (target == step->first->in.address) return repeat_block(env, step);
  chain(env, step, target);
}

template <class Arch>
void Steps<Arch>::leave_block(State& env, Step* step) {
  env.running.code_overwritten = false;
  chain(env, step, step->in.next);
}

template <class Arch>
void Steps<Arch>::control_step(State& env, Step* step) {
  env.running.step = step;
  env.psw.address = step->in.next;
  perform_instruction(env, step->in);
  charge_budget(env, step);
}

template <class Arch>
void Steps<Arch>::overflow_checking_step(State& env, Step* step) {
  env.running.step = step;
  step->in.row->execute(env, step->in);
  if (env.cc.get() == 3) tcg_program_interrupt_exit(ProgramCode::kFixedPointOverflow);
  if (env.running.code_overwritten) return leave_block(env, step);
  run_next_step(env, step);
}

template <class Arch>
void Steps<Arch>::execute_self(State& env, Step* step) {
  env.psw.address = step->in.address;
  env.running.budget -= step->count - 1 + interpret_instruction(env);
}

// BRANCH ON COUNT counts in the right half of its register, or with kWide in all of it.
template <class Arch>
template <bool kWide>
inline uint64_t Steps<Arch>::counter_value(const State& env, unsigned r) {
  if constexpr (kWide) {
    return env.gpr[r];
  } else {
    return static_cast<uint32_t>(env.gpr[r]);
  }
}

template <class Arch>
template <unsigned kCounter, bool kWide>
inline void Steps<Arch>::set_counter(State& env, uint64_t value) {
  if constexpr (kWide || sizeof(env.gpr[kCounter]) == sizeof(uint32_t)) {
    env.gpr[kCounter] = value;
  } else {
    env.set_low(kCounter, static_cast<uint32_t>(value));
  }
}

// Counts down the register and tells whether it is not zero.
template <class Arch>
template <unsigned kCounter, bool kWide>
[[gnu::always_inline]] inline bool Steps<Arch>::count_down(State& env) {
  if constexpr (kWide || sizeof(env.gpr[kCounter]) == sizeof(uint32_t)) {
    return --env.gpr[kCounter] != 0;
  } else {
    const uint32_t value = static_cast<uint32_t>(env.gpr[kCounter]) - 1;
    env.set_low(kCounter, value);
    return value != 0;
  }
}

// Register numbers are template arguments because this is the innermost instruction of most loops.
template <class Arch>
template <unsigned kCounter, unsigned kBase, bool kWide>
void Steps<Arch>::counted_loop(State& env, Step* step) {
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
template <class Arch>
template <unsigned kCounter, unsigned kBase, bool kWide>
void Steps<Arch>::counted_spin(State& env, Step* step) {
  if (kBase != kZeroRegister && env.gpr[kBase] != step->predicted_base) [[unlikely]] {
    return step->in.row->step(env, step);
  }
  // Round i leaves counter - i in the register; unless that is 0, it then charges one instruction
  // and, with the budget overdrawn, returns to the executor.
  const uint64_t counter = counter_value<kWide>(env, kCounter);
  const int64_t budget = env.running.budget;
  const uint64_t rounds_to_zero =
      counter != 0 ? counter : (kWide ? std::numeric_limits<uint64_t>::max() : uint64_t{1} << 32);
  const uint64_t rounds_to_overdraw = static_cast<uint64_t>(std::max<int64_t>(budget, 0)) + 1;
  const uint64_t rounds = std::min(rounds_to_zero, rounds_to_overdraw);
  set_counter<kCounter, kWide>(env, counter - rounds);
  if (rounds_to_zero <= rounds_to_overdraw) {
    env.running.budget = static_cast<int32_t>(budget - static_cast<int64_t>(rounds - 1));
    return run_next_step(env, step);
  }
  env.running.budget = static_cast<int32_t>(budget - static_cast<int64_t>(rounds));
  return_to_executor(env, step->in.address);
}

// 0 for the 32-bit forms, 1 for the 64-bit ones, -1 for other rows.
template <class Arch>
int Steps<Arch>::counted_width(const Instruction& in) {
  if (in.row == nullptr) return -1;
  switch (in.row->opcode) {
    case 0x4600:  // BCT
    case 0xA706:  // BRCT
      return 0;
    case 0xE346:  // BCTG
    case 0xA707:  // BRCTG
      return Arch::kWideCounters ? 1 : -1;
    default:
      return -1;
  }
}

namespace steps_internal {

inline constexpr unsigned kCounters = 16;
inline constexpr unsigned kBases = kZeroRegister + 1;
inline constexpr unsigned kLoops = kCounters * kBases;

// One step for each counter and base register, indexed by counter * kBases + base.
template <class Arch, bool kWide, bool kSpin, unsigned... kIndex>
constexpr auto make_counted_steps(std::integer_sequence<unsigned, kIndex...>) {
  if constexpr (kSpin) {
    return std::array<StepFunction<Arch>, kLoops>{
        &Steps<Arch>::template counted_spin<kIndex / kBases, kIndex % kBases, kWide>...};
  } else {
    return std::array<StepFunction<Arch>, kLoops>{
        &Steps<Arch>::template counted_loop<kIndex / kBases, kIndex % kBases, kWide>...};
  }
}

}  // namespace steps_internal

template <class Arch>
StepFunction<Arch> Steps<Arch>::counted_loop_step(const Instruction& in) {
  using namespace steps_internal;
  const int width = counted_width(in);
  if (width < 0) return nullptr;
  static constexpr auto kNarrow =
      make_counted_steps<Arch, false, false>(std::make_integer_sequence<unsigned, kLoops>());
  if constexpr (Arch::kWideCounters) {
    static constexpr auto kWide =
        make_counted_steps<Arch, true, false>(std::make_integer_sequence<unsigned, kLoops>());
    if (width == 1) return kWide[in.r1 * kBases + in.b2];
  }
  return kNarrow[in.r1 * kBases + in.b2];
}

template <class Arch>
StepFunction<Arch> Steps<Arch>::counted_spin_step(const Instruction& in) {
  using namespace steps_internal;
  const int width = counted_width(in);
  if (width < 0 || in.r1 == in.b2) return counted_loop_step(in);
  static constexpr auto kNarrow =
      make_counted_steps<Arch, false, true>(std::make_integer_sequence<unsigned, kLoops>());
  if constexpr (Arch::kWideCounters) {
    static constexpr auto kWide =
        make_counted_steps<Arch, true, true>(std::make_integer_sequence<unsigned, kLoops>());
    if (width == 1) return kWide[in.r1 * kBases + in.b2];
  }
  return kNarrow[in.r1 * kBases + in.b2];
}

}  // namespace tormel::engine::s370x::executor
