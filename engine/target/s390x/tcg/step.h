#pragma once

#include <cstdint>

#include "engine/target/s390x/cpu_state.h"
#include "engine/target/s390x/tcg/instruction.h"

// A decoded block is an array of steps. Each step runs one instruction and ends by calling the
// next, which the compiler turns into a jump. Where it does not, the depth of the calls is still
// bounded by the executor's budget. A step that returns has left the PSW address up to date and has
// charged its `count` to the budget.
namespace tormel::engine::s390x {

struct Block;

using StepFunction = void (*)(CpuState& env, Step* step);

struct Step {
  StepFunction run = nullptr;
  Instruction in;
  uint16_t count = 0;           // instructions of the block up to and including this one
  uint64_t predicted_base = 0;  // for counted_loop_step
  Step* first = nullptr;        // of the same block
  Block* successor = nullptr;   // the block that this step last led to
};

[[gnu::always_inline]] inline void run_next_step(CpuState& env, Step* step) {
  ++step;
  asm("" : "+r"(step));  // keeps the compiler from loading `run` first, into a spare register
  step->run(env, step);
}

// The result of a serializing instruction that is written as a branch (BCR 14,0 and 15,0): after a
// host fence it "branches" to the next instruction, which ends the block, so that code another
// processor has stored is seen from the next instruction on.
inline Branch serialize(const Instruction& in) noexcept {
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  return {true, in.next};
}

// Ends the block at `step` and goes on at `target`.
void follow_branch(CpuState& env, Step* step, uint64_t target);

// Ends the block behind `step`: because it is the last, or because it has stored into the block.
void leave_block(CpuState& env, Step* step);

// The steps that belong to no row.

// For a control row, or a row whose register checks fail.
void control_step(CpuState& env, Step* step);
// For a kFixedOverflow row while the mask is on.
void overflow_checking_step(CpuState& env, Step* step);
// Has the interpreter fetch and run whatever instruction is at the step's address now.
void execute_self(CpuState& env, Step* step);
// For a BRANCH ON COUNT (32 or 64 bits), relative or without an index, that leads back to the start
// of its block as long as its base register holds Step::predicted_base. Null for other rows.
StepFunction counted_loop_step(const Instruction& in);
// The same for one that is the first instruction of its block, and so the whole loop: runs all the
// rounds that the budget allows in one call.
StepFunction counted_spin_step(const Instruction& in);

}  // namespace tormel::engine::s390x
