/*
 * Builds a processor on the storage and keys of the base class and drives it on the calling
 * thread, either in rounds through `run` or through `run_until_wait`.
 */
#include "engine/target/s370x/testing/test_machine.h"

#include <fmt/format.h>

#include <stdexcept>

#include "engine/platform/big_lock.h"
#include "engine/target/s370x/mmu.h"

namespace tormel::engine::s370x {

std::ostream& operator<<(std::ostream& out, const MachineOptions& options) {
  return print_way(out, options);
}

void PrintTo(ProgramCode code, std::ostream* out) {
  *out << fmt::format("program interruption {:#x}", static_cast<unsigned>(code));
}

TestMachine::TestMachine(MachineOptions options)
    : TestMachineBase(options.storage_size, kKeyBlockSize) {
  attach(env, options.fast_paths);
  env.s370_ext = options.s370_ext;
  cpu.set_executor(options.executor);
  EngineError error;
  // A constructor has no result to return, so a failure leaves as an exception.
  if (!cpu.realize(error)) throw std::runtime_error(error.message());
  s370_cpu_set_state(ProcessorState::kOperating, cpu);
}

void TestMachine::run_until_wait() {
  const auto has_work = [this] {
    // Held for the look alone: the guard ends with the lambda, before `exec` is entered.
    const BigLockGuard guard;
    return cpu.has_work();
  };
  // A halted processor goes round again if an interruption can still be delivered.
  while (!cpu.halted() || has_work()) {
    cpu.set_halted(false);
    cpu.clear_exit_request();
    cpu.exec();
  }
}

void TestMachine::warm_page(uint32_t page) { s390_cpu_tlb_fill(env, page, Access::kStore); }

template class TestMachineBase<TestMachine, uint32_t>;

}  // namespace tormel::engine::s370x
