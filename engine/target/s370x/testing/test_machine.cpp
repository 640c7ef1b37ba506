#include "engine/target/s370x/testing/test_machine.h"

#include <stdexcept>
#include <utility>

#include "engine/platform/big_lock.h"
#include "engine/target/s370x/mmu.h"

namespace tormel::engine::s370x {
namespace {

constexpr uint8_t kFinalSvc[] = {0x0A, 0x00};

}  // namespace

std::ostream& operator<<(std::ostream& out, const MachineOptions& options) {
  return out << (options.executor == Executor::kBlocks ? "blocks" : "interpreter")
             << (options.fast_paths ? "" : " without fast paths");
}

void PrintTo(ProgramCode code, std::ostream* out) {
  *out << fmt::format("program interruption {:#x}", static_cast<unsigned>(code));
}

TestMachine::TestMachine(MachineOptions options) : keys_(options.storage_size / kKeyBlockSize) {
  EngineError error;
  memory_ = GuestMemory::create(options.storage_size, error);
  if (memory_ == nullptr) throw std::runtime_error(error.message());
  env.storage = {memory_->data(), memory_->size()};
  env.storage_keys = keys_;
  env.s370_ext = options.s370_ext;
  env.fast_paths = options.fast_paths;
  cpu.set_executor(options.executor);
  if (!cpu.realize(error)) throw std::runtime_error(error.message());
  s370_cpu_set_state(ProcessorState::kOperating, cpu);
}

void TestMachine::load(std::string_view source, uint32_t origin) {
  load(assemble(source, origin), origin);
}

void TestMachine::load(std::span<const uint8_t> code, uint32_t origin) {
  write(origin, code);
  write(origin + code.size(), kFinalSvc);
  env.psw.address = origin;
}

ProgramCode TestMachine::run() {
  while (env.exception == PendingException::kNone) cpu.run_instructions();
  const PendingException exception = std::exchange(env.exception, PendingException::kNone);
  return exception == PendingException::kProgram ? env.int_pgm_code : ProgramCode::kNone;
}

void TestMachine::run_until_wait() {
  const auto has_work = [this] {
    const BigLockGuard guard;
    return cpu.has_work();
  };
  while (!cpu.halted() || has_work()) {
    cpu.set_halted(false);
    cpu.clear_exit_request();
    cpu.exec();
  }
}

void TestMachine::warm(uint32_t address, uint32_t length) {
  for (uint32_t page = address & kPageMask; page < address + length; page += kPageSize) {
    s390_cpu_tlb_fill(env, page, Access::kStore);
  }
}

void TestMachine::write(uint32_t address, std::span<const uint8_t> bytes) {
  if (!memory_->write(address, bytes)) throw std::out_of_range("write beyond the end of storage");
}

std::string TestMachine::hex(uint32_t address, uint32_t length) const {
  return to_hex(&env.storage[address], length);
}

}  // namespace tormel::engine::s370x
