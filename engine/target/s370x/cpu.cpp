/*
 * Runs the processor's main loop and moves it between its states. realize() numbers the processor,
 * cold-resets it and starts the interval timer; exec() then alternates between delivering
 * interruptions and running batches of instructions until the processor halts or must exit. A
 * reset clears `env` one base struct at a time, so the struct that holds a field decides which
 * resets clear it.
 */
#include "engine/target/s370x/cpu.h"

#include "engine/platform/big_lock.h"
#include "engine/target/s370x/interruptions.h"
#include "engine/target/s370x/mmu.h"
#include "engine/target/s370x/per.h"
#include "engine/target/s370x/tcg/block_executor.h"
#include "engine/target/s370x/tcg/interpreter.h"

namespace tormel::engine::s370x {

const TypeInfo S370Cpu::kType{.name = "s370-cpu",
                              .parent = &Cpu::kType,
                              .class_init = &S370Cpu::class_init,
                              .instance_init = &instance_of<S370Cpu>};

void S370Cpu::class_init(ObjectClass& klass) { klass.add_field("core-id", &S370Cpu::core_id_); }

S370Cpu::S370Cpu() : Cpu(kType), blocks_(std::make_unique<BlockExecutor>(env)) { env.cpu = this; }

S370Cpu::~S370Cpu() = default;

bool S370Cpu::realize(EngineError& error) {
  // The highest address admitted is 247, the last index of `env.emergency_signals`.
  if (core_id_ >= kMaxCpuAddresses) return error.set("core-id must be below {}", kMaxCpuAddresses);
  set_cpu_index(core_id_);
  env.cpu_address = core_id_;
  reset();
  timers.s370_interval_timer_start();
  return true;
}

void S370Cpu::reset(ResetType type) {
  const BigLockGuard guard;
  Cpu::reset();
  s370_cpu_set_state(ProcessorState::kStopped, *this);
  // Assigning through the base reference clears that slice of `env` alone. A cold reset goes on
  // into the next block too, so it clears both structs.
  if (type == ResetType::kCold) static_cast<DataRegisters&>(env) = {};
  if (type != ResetType::kNormal) {
    static_cast<ControlState&>(env) = {};
    env.cregs[0] = 0x000000E0;   // interval timer, interrupt key and external signals enabled
    env.cregs[2] = 0xFFFFFFFF;   // all channels enabled
    env.cregs[14] = 0xC2000000;  // machine-check controls
    env.cregs[15] = 0x00000200;  // machine-check logout address
  }
  static_cast<InterruptionState&>(env) = {};
  env.tlb.flush_all();
  s370_psw_key_changed(env);
  // The DAT generation may start again, and must not vouch for the mappings of its earlier life.
  blocks_->discard_blocks();
}

void S370Cpu::exec() {
  while (true) {
    if (env.exception != PendingException::kNone || (interrupt_request() & kCpuInterruptHard)) {
      s370_cpu_exec_interrupt(env);
    }
    // Tested after delivery, because delivery is what halts or wakes the processor: a new PSW with
    // the wait bit ends the loop here.
    if (halted() || exit_requested()) return;
    // An invalid new PSW leaves the next exception pending at once.
    if (env.exception == PendingException::kNone) run_instructions();
  }
}

// The caller must hold the big lock, as s370_cpu_has_int requires.
bool S370Cpu::has_work() {
  return state_ == ProcessorState::kOperating && (interrupt_request() & kCpuInterruptHard) &&
         s370_cpu_has_int(env);
}

void S370Cpu::run_instructions() {
  const bool interpret = executor_ == Executor::kInterpreter || per_enabled(env, kPerAnyEvent);
  count_instructions(interpret ? interpret_instruction(env) : blocks_->run());
}

unsigned s370_cpu_set_state(ProcessorState state, S370Cpu& cpu) {
  switch (state) {
    case ProcessorState::kStopped:
    case ProcessorState::kCheckStop:
      cpu.set_halted(true);
      break;
    case ProcessorState::kOperating:
    case ProcessorState::kLoad:
      // Under a PSW with the wait bit, the processor stays as halted as it was.
      if (!cpu.env.psw.has(kPswWait)) cpu.set_halted(false);
      break;
    default:
      fatal(fmt::format("not a valid processor state: {}", static_cast<unsigned>(state)));
  }
  cpu.state_ = state;
  return s370_count_running_cpus(cpu);
}

unsigned s370_count_running_cpus(const S370Cpu& cpu) {
  if (cpu.state() != ProcessorState::kOperating && cpu.state() != ProcessorState::kLoad) return 0;
  // In BC mode kPswIo covers channels 6 and up, so the masks of channels 0-5 need their own test.
  return !cpu.halted() || cpu.env.psw.has(kPswIo | kPswExternal | kPswMachineCheck) ||
         cpu.env.bc_system_mask != 0;
}

}  // namespace tormel::engine::s370x
