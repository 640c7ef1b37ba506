#include "engine/target/s370x/tcg/step.h"

#include "engine/target/s370x/tcg/block.h"
#include "engine/target/s370x/tcg/executor_steps.h"
#include "engine/target/s370x/tcg/instruction_row.h"
#include "engine/target/s370x/tcg/interpreter.h"

namespace tormel::engine::s370x {
namespace {

using Steps = executor::Steps<S370Architecture>;

}  // namespace

void follow_branch(CpuState& env, Step* step, uint32_t target) {
  Steps::follow_branch(env, step, target);
}

void leave_block(CpuState& env, Step* step) { Steps::leave_block(env, step); }

void control_step(CpuState& env, Step* step) { Steps::control_step(env, step); }

void overflow_checking_step(CpuState& env, Step* step) { Steps::overflow_checking_step(env, step); }

void s370_execute_self(CpuState& env, Step* step) { Steps::execute_self(env, step); }

StepFunction counted_loop_step(const Instruction& in) { return Steps::counted_loop_step(in); }

StepFunction counted_spin_step(const Instruction& in) { return Steps::counted_spin_step(in); }

}  // namespace tormel::engine::s370x
