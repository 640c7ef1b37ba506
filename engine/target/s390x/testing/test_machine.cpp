/*
 * Builds a processor in a known state and advances it by one round on whichever executor the
 * options chose. The base class supplies the run loop and calls back into the rounds and the page
 * warming defined here.
 */
#include "engine/target/s390x/testing/test_machine.h"

#include <stdexcept>

#include "engine/target/s390x/psw.h"
#include "engine/target/s390x/tcg/interpreter.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {

std::ostream& operator<<(std::ostream& out, const MachineOptions& options) {
  return s370x::print_way(out, options);
}

TestMachine::TestMachine(MachineOptions options)
    : TestMachineBase(options.storage_size, kKeyBlockSize), executor_(options.executor) {
  attach(env, options.fast_paths);
  s390_cpu_state_reset(env, ResetType::kClear);
  blocks_ = std::make_unique<BlockExecutor>(env);
  // Follows the clear reset, which would otherwise undo it.
  if (set_mask(kInitialMask) != ProgramCode::kNone) throw std::logic_error("invalid PSW");
}

unsigned TestMachine::step() {
  // A block round may begin several instructions, so the count comes from the executor.
  const unsigned begun =
      executor_ == Executor::kInterpreter ? interpret_instruction(env) : blocks_->run();
  executed_ += begun;
  return begun;
}

ProgramCode TestMachine::set_mask(uint64_t mask) {
  const ProgramCode code = s390_install_psw(env, mask, env.psw.address);
  // Runs for a refused mask too, since that one is installed as well.
  psw_changed(env);
  return code;
}

void TestMachine::warm_page(uint64_t page) {
  translate_access(env, current_path(env), page, s370x::Access::kStore);
}

}  // namespace tormel::engine::s390x

namespace tormel::engine::s370x {

template class TestMachineBase<s390x::TestMachine, uint64_t>;

}  // namespace tormel::engine::s370x
