#pragma once

#include <cstdint>

#include "engine/target/s370x/cpu_state.h"
#include "engine/target/s370x/tcg/admission.h"
#include "engine/target/s370x/tcg/executor_row.h"
#include "engine/target/s370x/tcg/instruction.h"

// The System/370 processor's instantiation of the executor's framework (executor_row.h,
// executor_block.h): its steps, and what sets it apart.
namespace tormel::engine::s370x {

struct Block;
class JumpCache;

using StepFunction = void (*)(CpuState& env, Step* step);

using executor::run_next_step;

// Ends the block at `step` and goes on at `target`.
void follow_branch(CpuState& env, Step* step, uint32_t target);

// Ends the block behind `step`: because it is the last, or because it has stored into the block.
void leave_block(CpuState& env, Step* step);

// The steps that belong to no row.

// For a control row, or a row whose register checks fail.
void control_step(CpuState& env, Step* step);
// For a kFixedOverflow row while the mask is on.
void overflow_checking_step(CpuState& env, Step* step);
// Has the interpreter fetch and run whatever instruction is at the step's address now.
void s370_execute_self(CpuState& env, Step* step);
// For a BRANCH ON COUNT, relative or without an index, that leads back to the start of its block as
// long as its base register holds Step::predicted_base. Null for other rows.
StepFunction counted_loop_step(const Instruction& in);
// The same for one that is the first instruction of its block, and so the whole loop: runs all the
// rounds that the budget allows in one call.
StepFunction counted_spin_step(const Instruction& in);

struct S370Architecture {
  using State = CpuState;
  using Instruction = s370x::Instruction;
  using Branch = s370x::Branch;
  using Row = InstructionRow;
  using Step = s370x::Step;
  using Block = s370x::Block;
  using JumpCache = s370x::JumpCache;
  using Address = uint32_t;
  static constexpr Processor kProcessor = Processor::kS370;

  static constexpr bool kPerEvents = true;
  static constexpr bool kAccessRegisterMode = false;
  static constexpr bool kSerializingBranches = false;
  static constexpr bool kWideCounters = false;
  static constexpr bool kModifiedCodeOnDemand = false;
  // The length reported for an instruction that could not be fetched.
  static constexpr uint8_t kUnfetchedLength = 2;
  // The bits of the state word (block_executor.cpp) that decoding depends on.
  static constexpr uint32_t kStateDecodeFlags = 0x3;

  static constexpr StepFunction kControlStep = control_step;
  static constexpr StepFunction kOverflowCheckingStep = overflow_checking_step;
  static constexpr StepFunction kExecuteSelf = s370_execute_self;
  static constexpr StepFunction kLeaveBlock = leave_block;
  static StepFunction counted_loop_step(const Instruction& in) {
    return s370x::counted_loop_step(in);
  }
  static StepFunction counted_spin_step(const Instruction& in) {
    return s370x::counted_spin_step(in);
  }

  // Defined beside their one user.
  static uint32_t state_word(const CpuState& env);                    // block_executor.cpp
  static const uint8_t* fetch_host(CpuState& env, uint32_t address);  // block_executor.cpp
  static uint32_t bytes_to_block_end(uint32_t address);               // translate.cpp
  static void translate_code(const CpuState& env, uint64_t absolute, const ModifiedCode& modified,
                             Block& block);                     // translate.cpp
  static uint64_t fetch_text(CpuState& env, uint32_t address);  // interpreter.cpp
  static void report_per_events(CpuState& env, uint32_t address, uint8_t length);
};

struct Step : executor::BasicStep<S370Architecture> {};

}  // namespace tormel::engine::s370x
