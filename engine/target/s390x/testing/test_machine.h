#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "engine/target/s370x/testing/test_machine_base.h"
#include "engine/target/s390x/cpu_state.h"
#include "engine/target/s390x/tcg/block_executor.h"

namespace tormel::engine::s390x {

using s370x::assemble;
using s370x::from_hex;
using s370x::to_hex;

struct MachineOptions {
  Executor executor = Executor::kBlocks;
  bool fast_paths = true;
  uint64_t storage_size = 1 << 20;
};

// The ways of running a program, all of which must give the same result.
inline constexpr auto& kEveryWay = s370x::kEveryWayOf<MachineOptions>;

std::ostream& operator<<(std::ostream& out, const MachineOptions& options);

// A z/Architecture processor with storage and keys, run on the test's own thread and with no
// interruption delivered. It starts in the supervisor state with key 0, DAT off and 64-bit
// addressing. Addresses given to it are absolute.
class TestMachine : public s370x::TestMachineBase<TestMachine, uint64_t> {
 public:
  // Low enough for labels to serve as displacements without a base register, and above the
  // assigned locations of the prefix area.
  static constexpr uint64_t kOrigin = 0x2000;
  static constexpr uint64_t kInitialMask = kPsw64BitAddressing | kPsw31BitAddressing;

  explicit TestMachine(MachineOptions options = {});

  // Runs at most one executor round: one instruction on the interpreter, a budget on blocks.
  unsigned step();

  // Installs a PSW mask, keeping the address. An invalid one too: the result says why it is.
  ProgramCode set_mask(uint64_t mask);

  BlockExecutor& blocks() { return *blocks_; }
  // Those begun by step() and run().
  uint64_t executed_instructions() const { return executed_; }

 private:
  friend TestMachineBase;
  void run_round() { step(); }
  void warm_page(uint64_t page);

  Executor executor_;
  uint64_t executed_ = 0;

 public:
  CpuState env;

 private:
  std::unique_ptr<BlockExecutor> blocks_;
};

}  // namespace tormel::engine::s390x

namespace tormel::engine::s370x {

// Compiled once, beside the machine's own rounds, which run() takes inline.
extern template class TestMachineBase<s390x::TestMachine, uint64_t>;

}  // namespace tormel::engine::s370x
