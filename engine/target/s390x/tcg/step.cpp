#include "engine/target/s390x/tcg/step.h"

#include "engine/target/s370x/tcg/executor_steps.h"
#include "engine/target/s390x/tcg/block.h"
#include "engine/target/s390x/tcg/instruction_row.h"
#include "engine/target/s390x/tcg/interpreter.h"

namespace tormel::engine::s390x {
namespace {

using Steps = s370x::executor::Steps<S390Architecture>;

}  // namespace

void follow_branch(CpuState& env, Step* step, uint64_t target) {
  Steps::follow_branch(env, step, target);
}

void leave_block(CpuState& env, Step* step) { Steps::leave_block(env, step); }

void control_step(CpuState& env, Step* step) { Steps::control_step(env, step); }

void overflow_checking_step(CpuState& env, Step* step) { Steps::overflow_checking_step(env, step); }

void execute_self(CpuState& env, Step* step) { Steps::execute_self(env, step); }

StepFunction counted_loop_step(const Instruction& in) { return Steps::counted_loop_step(in); }

StepFunction counted_spin_step(const Instruction& in) { return Steps::counted_spin_step(in); }

}  // namespace tormel::engine::s390x
