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
#include "engine/target/s370x/cpu.h"
#include "engine/target/s370x/testing/assembler.h"

namespace tormel::engine::s370x {

struct MachineOptions {
  Executor executor = Executor::kBlocks;
  bool fast_paths = true;
  bool s370_ext = true;
  uint32_t storage_size = 1 << 20;
};

// The ways of running a program, all of which must give the same result.
inline constexpr MachineOptions kEveryWay[] = {
    {.executor = Executor::kInterpreter, .fast_paths = false},
    {.executor = Executor::kInterpreter},
    {.executor = Executor::kBlocks},
};

std::ostream& operator<<(std::ostream& out, const MachineOptions& options);
void PrintTo(ProgramCode code, std::ostream* out);

// A processor with storage and keys, run on the test's own thread. It starts operating in BC mode,
// in the supervisor state and with key 0. Addresses given to it are absolute.
class TestMachine {
 public:
  // Low enough for labels to serve as displacements without a base register.
  static constexpr uint32_t kOrigin = 0x200;

  explicit TestMachine(MachineOptions options = {});

  // Assembles the source, with an SVC 0 behind it, and points the PSW at it. Source that has data
  // behind its instructions needs an SVC of its own.
  void load(std::string_view source, uint32_t origin = kOrigin);
  // The same for ready machine code.
  void load(std::span<const uint8_t> code, uint32_t origin = kOrigin);

  // Runs until an instruction causes an interruption, which is then dropped: the PSW points at that
  // instruction. Returns the program interruption code, or kNone for a supervisor call.
  ProgramCode run();
  ProgramCode run(std::string_view source) {
    load(source);
    return run();
  }

  // Runs and takes interruptions until the processor waits with nothing to deliver.
  void run_until_wait();

  // Puts the pages of a range into the TLB, so that the next access takes its fast path.
  void warm(uint32_t address, uint32_t length = 1);

  void write(uint32_t address, std::span<const uint8_t> bytes);
  void write_hex(uint32_t address, std::string_view hex) { write(address, from_hex(hex)); }
  std::string hex(uint32_t address, uint32_t length) const;

  template <typename T>
  T get(uint32_t address) const {
    return load_be<T>(&env.storage[address]);
  }
  template <typename T>
  void set(uint32_t address, std::type_identity_t<T> value) {
    store_be(&env.storage[address], value);
  }

 private:
  std::unique_ptr<GuestMemory> memory_;
  std::vector<uint8_t> keys_;

 public:
  S370Cpu cpu;
  CpuState& env = cpu.env;
};

}  // namespace tormel::engine::s370x
