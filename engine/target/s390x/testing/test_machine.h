#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/byte_order.h"
#include "engine/platform/guest_memory.h"
#include "engine/target/s370x/testing/assembler.h"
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
inline constexpr MachineOptions kEveryWay[] = {
    {.executor = Executor::kInterpreter, .fast_paths = false},
    {.executor = Executor::kInterpreter},
    {.executor = Executor::kBlocks},
};

std::ostream& operator<<(std::ostream& out, const MachineOptions& options);

// A z/Architecture processor with storage and keys, run on the test's own thread and with no
// interruption delivered. It starts in the supervisor state with key 0, DAT off and 64-bit
// addressing. Addresses given to it are absolute.
class TestMachine {
 public:
  // Low enough for labels to serve as displacements without a base register, and above the
  // assigned locations of the prefix area.
  static constexpr uint64_t kOrigin = 0x2000;
  static constexpr uint64_t kInitialMask = kPsw64BitAddressing | kPsw31BitAddressing;

  explicit TestMachine(MachineOptions options = {});

  // Assembles the source, with an SVC 0 behind it, and points the PSW at it. Source that has data
  // behind its instructions needs an SVC of its own.
  void load(std::string_view source, uint64_t origin = kOrigin);
  // The same for ready machine code.
  void load(std::span<const uint8_t> code, uint64_t origin = kOrigin);

  // Runs until an instruction causes an interruption, which is then dropped: the PSW points at that
  // instruction. Returns the program interruption code, or kNone for a supervisor call.
  ProgramCode run();
  ProgramCode run(std::string_view source) {
    load(source);
    return run();
  }

  // Runs at most one executor round: one instruction on the interpreter, a budget on blocks.
  unsigned step();

  // Installs a PSW mask, keeping the address. An invalid one too: the result says why it is.
  ProgramCode set_mask(uint64_t mask);

  // Puts the pages of a range into the TLB, so that the next access takes its fast path.
  void warm(uint64_t address, uint64_t length = 1);

  void write(uint64_t address, std::span<const uint8_t> bytes);
  void write_hex(uint64_t address, std::string_view hex) { write(address, from_hex(hex)); }
  std::string hex(uint64_t address, uint64_t length) const;

  template <typename T>
  T get(uint64_t address) const {
    return load_be<T>(&env.storage[address]);
  }
  template <typename T>
  void set(uint64_t address, std::type_identity_t<T> value) {
    store_be(&env.storage[address], value);
  }

  BlockExecutor& blocks() { return *blocks_; }
  // Those begun by step() and run().
  uint64_t executed_instructions() const { return executed_; }

 private:
  std::unique_ptr<GuestMemory> memory_;
  std::vector<uint8_t> keys_;
  Executor executor_;
  uint64_t executed_ = 0;

 public:
  CpuState env;

 private:
  std::unique_ptr<BlockExecutor> blocks_;
};

}  // namespace tormel::engine::s390x
