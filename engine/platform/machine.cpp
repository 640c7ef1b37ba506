/*
 * Checks and completes the requested configuration, then holds the storage and processors built
 * from it. Storage takes its size from the accepted configuration, so configuring comes first.
 */
#include "engine/platform/machine.h"

namespace tormel::engine {

Machine::Machine(const TypeInfo& type, Limits limits)
    : Object(type),
      limits_(limits),
      config_{.ram_size = limits.default_ram_size, .max_ram_size = limits.default_ram_size} {}

bool Machine::configure(MachineConfig config, EngineError& error) {
  // Storage is rounded up to whole prefix areas.
  constexpr uint64_t kRamGranule = 8192;
  if (config.cpus > limits_.max_cpus) {
    return error.set("{} processors asked for, but this machine has at most {}", config.cpus,
                     limits_.max_cpus);
  }
  if (config.ram_size == 0) config.ram_size = limits_.default_ram_size;
  // Unsigned negation gives the distance to the next multiple: for 10000 bytes it adds 6384 and
  // makes 16384, while 8192 stays as it is.
  config.ram_size += -config.ram_size % kRamGranule;
  if (config.max_ram_size == 0) config.max_ram_size = config.ram_size;
  if (config.max_ram_size < config.ram_size) {
    return error.set("maxmem must be at least the initial memory size");
  }
  // Stored only after every check, so a refused request leaves the earlier configuration in place.
  config_ = config;
  return true;
}

bool Machine::reset(EngineError&) {
  for (const auto& cpu : cpus_) cpu->reset();
  return true;
}

bool Machine::create_ram(EngineError& error) {
  ram_ = GuestMemory::create(config_.ram_size, error);
  return ram_ != nullptr;
}

bool Machine::add_cpu(std::unique_ptr<Cpu> cpu, EngineError& error) {
  // The index is set before realizing. A processor that fails is not added, so its index goes to
  // the next one.
  cpu->set_cpu_index(static_cast<int>(cpus_.size()));
  if (!cpu->realize(error)) return false;
  cpus_.push_back(std::move(cpu));
  return true;
}

}  // namespace tormel::engine
