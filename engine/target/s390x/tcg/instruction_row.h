#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "engine/target/s370x/tcg/instruction_row.h"
#include "engine/target/s390x/cpu_state.h"
#include "engine/target/s390x/tcg/instruction.h"
#include "engine/target/s390x/tcg/step.h"

// Rows of the instruction table. An instruction is written once, as a handler
//
//   void add(CpuState& env, const Instruction& in);             or, for a branch,
//   Branch branch_on_count(CpuState& env, const Instruction& in);
//
// and row<add, flags>(0x5A00, "A", Format::kRX) derives from it what both executors call. A handler
// that touches no storage and raises nothing should be noexcept: it then runs with no bookkeeping.
// The flags are the System/370 executor's.
namespace tormel::engine::s390x {

using s370x::RowFlags;

using s370x::kBranch;
using s370x::kControl;
using s370x::kEvenR1;
using s370x::kEvenR2;
using s370x::kEvenR3;
using s370x::kFixedOverflow;
using s370x::kFprPairR1;
using s370x::kFprPairR2;
using s370x::kLongRunning;
using s370x::kNoStore;
using s370x::kPrivileged;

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

}  // namespace tormel::engine::s390x
