#include "engine/target/s390x/testing/test_machine.h"

#include <stdexcept>
#include <utility>

#include "engine/target/s390x/psw.h"
#include "engine/target/s390x/tcg/interpreter.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint8_t kFinalSvc[] = {0x0A, 0x00};

}  // namespace

std::ostream& operator<<(std::ostream& out, const MachineOptions& options) {
  return out << (options.executor == Executor::kBlocks ? "blocks" : "interpreter")
             << (options.fast_paths ? "" : " without fast paths");
}

TestMachine::TestMachine(MachineOptions options)
    : keys_(options.storage_size / kKeyBlockSize), executor_(options.executor) {
  EngineError error;
  memory_ = GuestMemory::create(options.storage_size, error);
  if (memory_ == nullptr) throw std::runtime_error(error.message());
  env.storage = {memory_->data(), memory_->size()};
  env.storage_keys = keys_;
  env.fast_paths = options.fast_paths;
  s390_cpu_state_reset(env, ResetType::kClear);
  blocks_ = std::make_unique<BlockExecutor>(env);
  if (set_mask(kInitialMask) != ProgramCode::kNone) throw std::logic_error("invalid PSW");
}

void TestMachine::load(std::string_view source, uint64_t origin) {
  load(assemble(source, origin), origin);
}

void TestMachine::load(std::span<const uint8_t> code, uint64_t origin) {
  write(origin, code);
  write(origin + code.size(), kFinalSvc);
  env.psw.address = origin;
}

unsigned TestMachine::step() {
  const unsigned begun =
      executor_ == Executor::kInterpreter ? interpret_instruction(env) : blocks_->run();
  executed_ += begun;
  return begun;
}

ProgramCode TestMachine::run() {
  while (env.exception == PendingException::kNone) step();
  const PendingException exception = std::exchange(env.exception, PendingException::kNone);
  return exception == PendingException::kProgram ? env.int_pgm_code : ProgramCode::kNone;
}

ProgramCode TestMachine::set_mask(uint64_t mask) {
  const ProgramCode code = s390_install_psw(env, mask, env.psw.address);
  psw_changed(env);
  return code;
}

void TestMachine::warm(uint64_t address, uint64_t length) {
  for (uint64_t page = address & kPageMask; page < address + length; page += kPageSize) {
    translate_access(env, current_path(env), page, s370x::Access::kStore);
  }
}

void TestMachine::write(uint64_t address, std::span<const uint8_t> bytes) {
  if (!memory_->write(address, bytes)) throw std::out_of_range("write beyond the end of storage");
}

std::string TestMachine::hex(uint64_t address, uint64_t length) const {
  return to_hex(&env.storage[address], length);
}

}  // namespace tormel::engine::s390x
