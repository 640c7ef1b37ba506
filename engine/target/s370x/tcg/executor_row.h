#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <type_traits>

#include "engine/target/s370x/tcg/instruction.h"

// The executor's framework, written once for both processors: templates over a small description
// of the architecture, `Arch`, which each processor's step.h defines. It names
//
//   State, Instruction, Row, Step, Block   the processor's own types, and Address, the width of a
//                                          logical address;
//   kPerEvents                             whether a taken branch is a PER event (System/370);
//   kAccessRegisterMode                    whether an access finds its operand through the
//                                          instruction that runs (z/Architecture);
//   kSerializingBranches                   whether BCR 14,0 and 15,0 must end a block, because
//                                          other processors may store into code (z/Architecture);
//   kWideCounters                          whether BRANCH ON COUNT has 64-bit forms;
//   kModifiedCodeOnDemand                  whether the modified-code marks are made only once a
//                                          block has gone stale (a machine of many processors);
//
// and the hooks that differ: how an instruction is fetched, the state word, and the steps that
// belong to no row. Each processor keeps its own names for the instantiations, so that what is
// built on them does not see the framework.
//
// This header holds the rows: an instruction is written once, as a handler
//
//   void add(CpuState& env, const Instruction& in);             or, for a branch,
//   Branch branch_on_count(CpuState& env, const Instruction& in);
//
// and row<add, flags>(0x5A00, "A", Format::kRX) derives from it what both executors call. A handler
// that touches no storage and raises nothing should be noexcept: it then runs with no bookkeeping.
namespace tormel::engine::s370x {

class ModifiedCode;

using RowFlags = uint16_t;

// Checked before the handler runs: privileged-operation exception, then specification exception.
inline constexpr RowFlags kPrivileged = 1 << 0;
inline constexpr RowFlags kEvenR1 = 1 << 1;
inline constexpr RowFlags kEvenR2 = 1 << 2;
inline constexpr RowFlags kEvenR3 = 1 << 3;
inline constexpr RowFlags kFprPairR1 = 1 << 4;  // register r and r + 2
inline constexpr RowFlags kFprPairR2 = 1 << 5;
// Checked after it: condition code 3 interrupts when the fixed-point-overflow mask is on.
inline constexpr RowFlags kFixedOverflow = 1 << 6;
// The handler may change the PSW or what is pending. It finds the address of the next instruction
// in the PSW, and ends its block. Privileged rows are treated the same.
inline constexpr RowFlags kControl = 1 << 7;
// The handler may take milliseconds, so interruptions and requests are looked for behind it.
inline constexpr RowFlags kLongRunning = kControl;
// The handler never stores, so it cannot modify the running block.
inline constexpr RowFlags kNoStore = 1 << 8;
// Set by row() from the handler's type.
inline constexpr RowFlags kBranch = 1 << 9;

namespace executor {

template <class Arch>
using StepFunction = void (*)(typename Arch::State& env, typename Arch::Step* step);

template <class Arch>
struct Row {
  using Handler = void (*)(typename Arch::State& env, const typename Arch::Instruction& in);

  uint16_t opcode;  // first byte << 8 | secondary opcode
  RowFlags flags;
  Format format;
  const char* name;
  Handler execute;          // for the interpreter
  StepFunction<Arch> step;  // for decoded blocks; null for control rows

  constexpr bool has(RowFlags any) const { return (flags & any) != 0; }
};

// A decoded block is an array of steps. Each step runs one instruction and ends by calling the
// next, which the compiler turns into a jump. Where it does not, the depth of the calls is still
// bounded by the executor's budget. A step that returns has left the PSW address up to date and has
// charged its `count` to the budget.
template <class Arch>
struct BasicStep {
  using Address = typename Arch::Address;

  StepFunction<Arch> run = nullptr;
  typename Arch::Instruction in;
  uint16_t count = 0;                    // instructions of the block up to and including this one
  Address predicted_base = 0;            // for counted_loop_step
  typename Arch::Step* first = nullptr;  // of the same block
  typename Arch::Block* successor = nullptr;  // the block that this step last led to
};

// Goes on with the step behind `step`.
template <class State, class Step>
[[gnu::always_inline]] inline void run_next_step(State& env, Step* step) {
  ++step;
  asm("" : "+r"(step));  // keeps the compiler from loading `run` first, into a spare register
  step->run(env, step);
}

// The steps that belong to no row, and what ends a block. Defined in executor_steps.h, which each
// processor's step.cpp instantiates.
template <class Arch>
struct Steps {
  using State = typename Arch::State;
  using Step = typename Arch::Step;
  using Address = typename Arch::Address;
  using Instruction = typename Arch::Instruction;

  // Ends the block at `step` and goes on at `target`.
  static void follow_branch(State& env, Step* step, Address target);
  // Ends the block behind `step`: because it is the last, or because it has stored into the
  // block.
  static void leave_block(State& env, Step* step);
  // For a control row, or a row whose register checks fail.
  static void control_step(State& env, Step* step);
  // For a kFixedOverflow row while the mask is on.
  static void overflow_checking_step(State& env, Step* step);
  // Has the interpreter fetch and run whatever instruction is at the step's address now.
  static void execute_self(State& env, Step* step);
  // For a BRANCH ON COUNT, relative or without an index, that leads back to the start of its
  // block as long as its base register holds Step::predicted_base. Null for other rows.
  static StepFunction<Arch> counted_loop_step(const Instruction& in);
  // The same for one that is the first instruction of its block, and so the whole loop: runs all
  // the rounds that the budget allows in one call.
  static StepFunction<Arch> counted_spin_step(const Instruction& in);

  // Their parts.
  static void return_to_executor(State& env, Address address);
  static bool charge_budget(State& env, const Step* step);
  static void repeat_block(State& env, Step* step);
  static void chain(State& env, Step* step, Address target);
  template <bool kWide>
  static uint64_t counter_value(const State& env, unsigned r);
  template <unsigned kCounter, bool kWide>
  static void set_counter(State& env, uint64_t value);
  template <unsigned kCounter, bool kWide>
  static bool count_down(State& env);
  template <unsigned kCounter, unsigned kBase, bool kWide>
  static void counted_loop(State& env, Step* step);
  template <unsigned kCounter, unsigned kBase, bool kWide>
  static void counted_spin(State& env, Step* step);
  static int counted_width(const Instruction& in);
};

namespace row_internal {

template <class Arch, auto kHandler>
inline constexpr bool kIsBranch =
    std::is_same_v<std::invoke_result_t<decltype(kHandler), typename Arch::State&,
                                        const typename Arch::Instruction&>,
                   typename Arch::Branch>;

template <class Arch, auto kHandler>
inline constexpr bool kMayRaise =
    !std::is_nothrow_invocable_v<decltype(kHandler), typename Arch::State&,
                                 const typename Arch::Instruction&>;

template <class Arch, auto kHandler>
void execute(typename Arch::State& env, const typename Arch::Instruction& in) {
  if constexpr (kIsBranch<Arch, kHandler>) {
    const auto branch = kHandler(env, in);
    if (!branch.taken) return;
    env.psw.address = branch.target;
    if constexpr (Arch::kPerEvents) per_branch(env);
  } else {
    kHandler(env, in);
  }
}

template <class Arch, auto kHandler, RowFlags kFlags>
[[gnu::flatten]] void step(typename Arch::State& env, typename Arch::Step* step) {
  if constexpr (kMayRaise<Arch, kHandler>) env.running.step = step;
  if constexpr (kIsBranch<Arch, kHandler>) {
    const auto branch = kHandler(env, step->in);
    if (branch.taken) return Steps<Arch>::follow_branch(env, step, branch.target);
  } else {
    kHandler(env, step->in);
    if constexpr (kMayRaise<Arch, kHandler> && !(kFlags & kNoStore)) {
      if (env.running.code_overwritten) [[unlikely]] {
        return Steps<Arch>::leave_block(env, step);
      }
    }
  }
  run_next_step(env, step);
}

template <class Arch, auto kHandler, RowFlags kFlags>
[[gnu::noinline]] void full_step(typename Arch::State& env, typename Arch::Step* step) {
  row_internal::step<Arch, kHandler, kFlags>(env, step);
}

// For a handler with a quick form, `bool quick(CpuState&, const Instruction&) noexcept`, which
// does the whole work or, returning false, none of it. The quick path calls nothing, and so saves
// no registers; whatever it declines goes to the full step.
template <class Arch, auto kQuick, auto kHandler, RowFlags kFlags>
void quick_step(typename Arch::State& env, typename Arch::Step* step) {
  if (!kQuick(env, step->in)) [[unlikely]] {
    return full_step<Arch, kHandler, kFlags>(env, step);
  }
  if constexpr (!(kFlags & kNoStore)) {
    if (env.running.code_overwritten) [[unlikely]] {
      return Steps<Arch>::leave_block(env, step);
    }
  }
  run_next_step(env, step);
}

}  // namespace row_internal

template <class Arch, auto kHandler, RowFlags kFlags = 0>
constexpr typename Arch::Row make_row(uint16_t opcode, const char* name, Format format) {
  constexpr RowFlags flags = kFlags | (row_internal::kIsBranch<Arch, kHandler> ? kBranch : 0);
  StepFunction<Arch> step = nullptr;
  if constexpr (!(kFlags & (kPrivileged | kControl))) {
    step = row_internal::step<Arch, kHandler, kFlags>;
  }
  return {{opcode, flags, format, name, row_internal::execute<Arch, kHandler>, step}};
}

template <class Arch, auto kHandler, auto kQuick, RowFlags kFlags>
constexpr typename Arch::Row make_quick_row(uint16_t opcode, const char* name, Format format) {
  static_assert(!(kFlags & (kPrivileged | kControl)) && !row_internal::kIsBranch<Arch, kHandler>);
  return {{opcode, kFlags, format, name, row_internal::execute<Arch, kHandler>,
           row_internal::quick_step<Arch, kQuick, kHandler, kFlags>}};
}

// The rows of two lists, for a family whose rows are listed once for both processors: those that
// both admit, and those of one alone.
template <class Row, size_t kFirst, size_t kSecond>
constexpr std::array<Row, kFirst + kSecond> join(const std::array<Row, kFirst>& first,
                                                 const std::array<Row, kSecond>& second) {
  std::array<Row, kFirst + kSecond> rows{};
  std::ranges::copy(first, rows.begin());
  std::ranges::copy(second, rows.begin() + kFirst);
  return rows;
}

}  // namespace executor
}  // namespace tormel::engine::s370x
