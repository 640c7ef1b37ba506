#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "engine/target/s370x/cpu_state.h"
#include "engine/target/s370x/per.h"
#include "engine/target/s370x/tcg/instruction.h"
#include "engine/target/s370x/tcg/step.h"

// Rows of the instruction table. An instruction is written once, as a handler
//
//   void add(CpuState& env, const Instruction& in);             or, for a branch,
//   Branch branch_on_count(CpuState& env, const Instruction& in);
//
// and row<add, flags>(0x5A00, "A", Format::kRX) derives from it what both executors call. A handler
// that touches no storage and raises nothing should be noexcept: it then runs with no bookkeeping.
namespace tormel::engine::s370x {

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

using Handler = void (*)(CpuState& env, const Instruction& in);

struct InstructionRow {
  uint16_t opcode;  // first byte << 8 | secondary opcode
  RowFlags flags;
  Format format;
  const char* name;
  Handler execute;    // for the interpreter
  StepFunction step;  // for decoded blocks; null for control rows

  constexpr bool has(RowFlags any) const { return (flags & any) != 0; }
};

using Rows = std::span<const InstructionRow>;

namespace row_internal {

template <auto kHandler>
inline constexpr bool kIsBranch =
    std::is_same_v<std::invoke_result_t<decltype(kHandler), CpuState&, const Instruction&>, Branch>;

template <auto kHandler>
inline constexpr bool kMayRaise =
    !std::is_nothrow_invocable_v<decltype(kHandler), CpuState&, const Instruction&>;

template <auto kHandler>
void execute(CpuState& env, const Instruction& in) {
  if constexpr (kIsBranch<kHandler>) {
    const Branch branch = kHandler(env, in);
    if (!branch.taken) return;
    env.psw.address = branch.target;
    per_branch(env);
  } else {
    kHandler(env, in);
  }
}

template <auto kHandler, RowFlags kFlags>
[[gnu::flatten]] void step(CpuState& env, Step* step) {
  if constexpr (kMayRaise<kHandler>) env.running.step = step;
  if constexpr (kIsBranch<kHandler>) {
    const Branch branch = kHandler(env, step->in);
    if (branch.taken) return follow_branch(env, step, branch.target);
  } else {
    kHandler(env, step->in);
    if constexpr (kMayRaise<kHandler> && !(kFlags & kNoStore)) {
      if (env.running.code_overwritten) [[unlikely]] {
        return leave_block(env, step);
      }
    }
  }
  run_next_step(env, step);
}

template <auto kHandler, RowFlags kFlags>
[[gnu::noinline]] void full_step(CpuState& env, Step* step) {
  row_internal::step<kHandler, kFlags>(env, step);
}

// For a handler with a quick form, `bool quick(CpuState&, const Instruction&) noexcept`, which
// does the whole work or, returning false, none of it. The quick path calls nothing, and so saves
// no registers; whatever it declines goes to the full step.
template <auto kQuick, auto kHandler, RowFlags kFlags>
void quick_step(CpuState& env, Step* step) {
  if (!kQuick(env, step->in)) [[unlikely]] {
    return full_step<kHandler, kFlags>(env, step);
  }
  if constexpr (!(kFlags & kNoStore)) {
    if (env.running.code_overwritten) [[unlikely]] {
      return leave_block(env, step);
    }
  }
  run_next_step(env, step);
}

}  // namespace row_internal

// The handler's parameters pick the architecture: the formats are shared, and so found by both.
template <auto kHandler, RowFlags kFlags = 0>
  requires std::is_invocable_v<decltype(kHandler), CpuState&, const Instruction&>
constexpr InstructionRow row(uint16_t opcode, const char* name, Format format) {
  constexpr RowFlags flags = kFlags | (row_internal::kIsBranch<kHandler> ? kBranch : 0);
  StepFunction step = nullptr;
  if constexpr (!(kFlags & (kPrivileged | kControl))) step = row_internal::step<kHandler, kFlags>;
  return {opcode, flags, format, name, row_internal::execute<kHandler>, step};
}

// The same for a handler with a quick form; the interpreter runs the handler alone.
template <auto kHandler, auto kQuick, RowFlags kFlags = 0>
  requires std::is_invocable_v<decltype(kHandler), CpuState&, const Instruction&>
constexpr InstructionRow quick_row(uint16_t opcode, const char* name, Format format) {
  static_assert(!(kFlags & (kPrivileged | kControl)) && !row_internal::kIsBranch<kHandler>);
  return {opcode,
          kFlags,
          format,
          name,
          row_internal::execute<kHandler>,
          row_internal::quick_step<kQuick, kHandler, kFlags>};
}

}  // namespace tormel::engine::s370x
