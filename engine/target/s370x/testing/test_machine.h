#pragma once

#include <cstdint>
#include <ostream>

#include "engine/target/s370x/cpu.h"
#include "engine/target/s370x/testing/test_machine_base.h"

namespace tormel::engine::s370x {

struct MachineOptions {
  Executor executor = Executor::kBlocks;
  bool fast_paths = true;
  bool s370_ext = true;
  uint32_t storage_size = 1 << 20;
};

// The ways of running a program, all of which must give the same result.
inline constexpr auto& kEveryWay = kEveryWayOf<MachineOptions>;

std::ostream& operator<<(std::ostream& out, const MachineOptions& options);
void PrintTo(ProgramCode code, std::ostream* out);

// A processor with storage and keys, run on the test's own thread. It starts operating in BC mode,
// in the supervisor state and with key 0. Addresses given to it are absolute.
class TestMachine : public TestMachineBase<TestMachine, uint32_t> {
 public:
  // Low enough for labels to serve as displacements without a base register.
  static constexpr uint32_t kOrigin = 0x200;

  explicit TestMachine(MachineOptions options = {});

  // Runs and takes interruptions until the processor waits with nothing to deliver.
  void run_until_wait();

  S370Cpu cpu;
  CpuState& env = cpu.env;

 private:
  friend TestMachineBase;
  void run_round() { cpu.run_instructions(); }
  void warm_page(uint32_t page);
};

// Compiled once, beside the machine's own rounds, which run() takes inline.
extern template class TestMachineBase<TestMachine, uint32_t>;

}  // namespace tormel::engine::s370x
