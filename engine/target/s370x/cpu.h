#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/platform/cpu.h"
#include "engine/target/s370x/cpu_state.h"
#include "engine/target/s370x/timers.h"

namespace tormel::engine::s370x {

class BlockExecutor;

enum class ProcessorState : uint8_t {
  kUninitialised = 0,
  kStopped = 1,
  kCheckStop = 2,
  kOperating = 3,
  kLoad = 4,
};

enum class ResetType { kCold, kInitial, kNormal };

// Both give the same results. The interpreter is the reference for tests and benchmarks.
enum class Executor { kBlocks, kInterpreter };

// The System/370 processor. Before it is realized, the machine sets `env.storage`,
// `env.storage_keys` (one zeroed byte for each kKeyBlockSize) and `env.s370_ext`; the channel sets
// `env.channel`. All three outlive it.
class S370Cpu : public Cpu {
 public:
  static const TypeInfo kType;

  S370Cpu();
  ~S370Cpu() override;

  bool realize(EngineError& error) override;
  void reset() override { reset(ResetType::kCold); }
  // Leaves the processor stopped. Storage, its keys and the running timers stay as they are.
  void reset(ResetType type);

  void exec() override;
  bool has_work() override;

  // Runs at least one instruction and at most a few thousand, but none behind one that leaves an
  // exception pending or changes what may be delivered. Delivers nothing.
  void run_instructions();

  ProcessorState state() const { return state_; }
  void set_executor(Executor executor) { executor_ = executor; }
  const BlockExecutor& blocks() const { return *blocks_; }

  CpuState env;
  S370Timers timers{env};

 private:
  friend unsigned s370_cpu_set_state(ProcessorState state, S370Cpu& cpu);

  static void class_init(ObjectClass& klass);

  uint32_t core_id_ = 0;
  ProcessorState state_ = ProcessorState::kStopped;
  Executor executor_ = Executor::kBlocks;
  const std::unique_ptr<BlockExecutor> blocks_;
};

// Halts the processor or lets it run, as the state demands. Returns s370_count_running_cpus.
unsigned s370_cpu_set_state(ProcessorState state, S370Cpu& cpu);

// The machine has this one processor. It counts as running unless it is stopped or in a wait that
// no interruption can end.
unsigned s370_count_running_cpus(const S370Cpu& cpu);

}  // namespace tormel::engine::s370x
