#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <memory>
#include <vector>

#include "engine/platform/cpu.h"
#include "engine/platform/guest_memory.h"
#include "engine/platform/object.h"

namespace tormel::engine {

// kHarness is for tests only: a test plays the guest over a socket.
enum class Accelerator { kTcg, kKvm, kHarness };

// What -accel, -smp and -m ask for. A size of 0 stands for the default.
struct MachineConfig {
  Accelerator accelerator = Accelerator::kTcg;
  uint32_t cpus = 1;
  uint64_t ram_size = 0;
  uint64_t max_ram_size = 0;
  // Direct kernel boot: -kernel, -initrd, -append, for the machines that have a loader.
  std::string kernel;
  std::string initrd;
  std::optional<std::string> append;
};

// The board: storage and processors. The type "<name>-machine" is chosen with -machine <name>.
class Machine : public Object {
 public:
  static constexpr TypeInfo kType{.name = "machine"};

  struct Limits {
    uint32_t max_cpus;
    uint64_t default_ram_size;
  };

  Machine(const TypeInfo& type, Limits limits);

  // Comes before `realize`, which builds the machine.
  bool configure(MachineConfig config, EngineError& error);
  const MachineConfig& config() const { return config_; }

  // Runs at every system reset, after the devices' resets and with the processors paused. A failure
  // ends the engine.
  virtual bool reset(EngineError& error);

  // Whether guest code runs here at all; if not, powering off can lose nothing.
  virtual bool runs_guest_code() const = 0;

  // Asks the guest to shut itself down. False when the machine has no way to, or the guest does
  // not listen.
  virtual bool request_guest_shutdown() { return false; }

  GuestMemory& ram() const { return *ram_; }
  const std::vector<std::unique_ptr<Cpu>>& cpus() const { return cpus_; }

 protected:
  bool create_ram(EngineError& error);
  // Realizes the processor and takes it over.
  bool add_cpu(std::unique_ptr<Cpu> cpu, EngineError& error);

 private:
  const Limits limits_;
  MachineConfig config_;
  std::unique_ptr<GuestMemory> ram_;
  std::vector<std::unique_ptr<Cpu>> cpus_;
};

}  // namespace tormel::engine
