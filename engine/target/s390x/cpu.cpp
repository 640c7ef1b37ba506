#include "engine/target/s390x/cpu.h"

#include <mutex>
#include <utility>
#include <vector>

#include "engine/platform/big_lock.h"
#include "engine/platform/system_request.h"
#include "engine/platform/trace.h"
#include "engine/target/s390x/interruptions.h"
#include "engine/target/s390x/lowcore.h"
#include "engine/target/s390x/psw.h"
#include "engine/target/s390x/tcg/interpreter.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

// The processor whose exec runs on this thread, if any.
thread_local S390Cpu* executing_here = nullptr;

// The subclasses that CR6 and the PSW enable, with bit 0x80 for subclass 0.
uint8_t enabled_subclasses(const CpuState& env) {
  if (!env.psw.has(kPswIo)) return 0;
  return env.cregs[6] >> 24 & 0xFF;
}

// Asked only when the processor could take it.
bool channel_report_pending(const CpuState& env) {
  return s390_channel_report_enabled(env) && env.services != nullptr &&
         env.services->channel_report_pending();
}

ProgramCode deliver_external(CpuState& env) {
  log_mask(LogItem::kInterrupt, "external interruption: code 0x{:x}\n",
           s390_enabled_external(env));
  return s390_external_interruption(env);
}

}  // namespace

const TypeInfo S390Cpu::kType{.name = "s390x-cpu",
                              .parent = &Cpu::kType,
                              .class_init = &S390Cpu::class_init,
                              .instance_init = &instance_of<S390Cpu>};

void S390Cpu::class_init(ObjectClass& klass) { klass.add_field("core-id", &S390Cpu::core_id_); }

S390Cpu::S390Cpu()
    : Cpu(kType), timers(env, [this] { kick(); }), blocks_(std::make_unique<BlockExecutor>(env)) {
  env.cpu = this;
  env.timers = &timers;
}

S390Cpu::~S390Cpu() = default;

bool S390Cpu::realize(EngineError& error) {
  if (core_id_ >= kMaxCpuAddresses) return error.set("core-id must be below {}", kMaxCpuAddresses);
  set_cpu_index(core_id_);
  env.cpu_address = core_id_;
  reset();
  return true;
}

void S390Cpu::reset(ResetType type) {
  const BigLockGuard guard;
  stop();
  if (type == ResetType::kClear) Cpu::reset();
  s390_cpu_state_reset(env, type);
  env.tlb.flush_all();
  psw_changed(env);
  // The DAT generation may start again, and must not vouch for the mappings of its earlier life.
  blocks_->discard_blocks();
}

void S390Cpu::start_at(uint64_t mask, uint64_t address) {
  const BigLockGuard guard;
  if (s390_install_psw(env, mask, address) != ProgramCode::kNone) {
    make_program_interruption_pending(env, ProgramCode::kSpecification, address, 0);
  }
  psw_changed(env);
  start();
}

void S390Cpu::start() {
  const BigLockGuard guard;
  // While it was stopped, SIGP may have set its prefix, which its TLB knows nothing of.
  if (state_ != ProcessorState::kOperating) dat_generation_bump(env);
  state_ = ProcessorState::kOperating;
  if (!env.psw.has(kPswWait)) set_halted(false);
  interrupt(kCpuInterruptHard);
}

void S390Cpu::stop() {
  const BigLockGuard guard;
  state_ = ProcessorState::kStopped;
  set_halted(true);
  wait_outside_exec();
}

void S390Cpu::wait_outside_exec() {
  if (executing_here == this) return;
  ++exit_waiters_;
  while (in_exec_) {
    // Two processors that stop each other: the one that has been stopped meanwhile finishes its
    // instruction instead of waiting, and so leaves exec for the other.
    if (executing_here != nullptr && executing_here->state_ != ProcessorState::kOperating) break;
    // The other may be purging for us before it can leave.
    if (executing_here != nullptr) executing_here->purge_if_requested();
    Cpu::kick();
    big_lock_wait(left_exec_);
  }
  --exit_waiters_;
  // Out of exec and stopped, it cannot come back in before the big lock is given up.
  if (!in_exec_ && state_ != ProcessorState::kOperating) purge_if_requested();
}

void S390Cpu::exec() {
  executing_here = this;
  in_exec_ = true;
  // Stopped before it got here: whoever stopped it may be using its state already.
  while (state_ == ProcessorState::kOperating) {
    if (purge_requested_) purge_if_requested();
    if (env.exception != PendingException::kNone || (interrupt_request() & kCpuInterruptHard) ||
        env.psw.has(kPswWait)) {
      deliver_interruptions();
    } else if (current_masks() != delivered_masks_) {
      // The kernel enables and disables interruptions around every lock it takes. With nothing
      // pending at the last delivery, and nothing made pending since (which would have raised
      // the request), no mask can let anything through: the big lock, which hundreds of
      // processors share, is left alone.
      if (pending_at_delivery_) {
        deliver_interruptions();
      } else {
        delivered_masks_ = current_masks();
      }
    }
    // A disabled wait ends with a restart or a reset alone, which come through the thread.
    if (halted() && !exit_requested() && state_ == ProcessorState::kOperating &&
        !s390_in_disabled_wait(env)) {
      if (sleep_in_exec()) continue;
      break;
    }
    if (halted() || exit_requested() || state_ != ProcessorState::kOperating) break;
    // An invalid new PSW leaves the next exception pending at once.
    if (env.exception == PendingException::kNone) run_instructions();
  }
  executing_here = nullptr;
  leave_exec();
}

void S390Cpu::leave_exec() {
  in_exec_ = false;
  // One that waits holds the big lock until it sleeps, so the notification cannot come too soon.
  if (exit_waiters_ != 0) {
    const BigLockGuard guard;
    left_exec_.notify_all();
  }
}

bool S390Cpu::sleep_in_exec() {
  // Asleep, it is outside exec: neither a stopper nor a purge waits for it. Back in, it purges
  // before it runs, and leaves again if it has been stopped.
  leave_exec();
  return sleep_while_halted([this] {
    // Back in, as on entry to exec, before it looks.
    in_exec_ = true;
    return state_ == ProcessorState::kOperating;
  });
}

bool S390Cpu::has_work() {
  if (state_ != ProcessorState::kOperating) return false;
  if (env.pending_int & kPendingRestart) return true;
  const uint8_t subclasses = enabled_subclasses(env);
  const bool io = subclasses != 0 && env.services != nullptr &&
                  env.services->io_interruption_pending(subclasses);
  return s390_next_interruption(env, io ? subclasses : 0, channel_report_pending(env)) !=
         InterruptionClass::kNone;
}

void S390Cpu::run_instructions() {
  count_instructions(executor_ == Executor::kInterpreter ? interpret_instruction(env)
                                                         : blocks_->run());
}

void S390Cpu::request_tlb_purge(const TlbPurge& purge) {
  // Beyond a few, one purge of everything costs less than the lot.
  constexpr size_t kMostQueued = 16;
  const std::lock_guard lock(purges_mutex_);
  const bool everything = !purges_.empty() && purges_.front().scope == TlbPurge::Scope::kAll;
  if (purge.scope == TlbPurge::Scope::kAll || everything || purges_.size() >= kMostQueued) {
    purges_.assign(1, TlbPurge{});
  } else {
    purges_.push_back(purge);
  }
  // Nothing is kicked: a running processor looks between its instructions, and a halted one
  // purges before it runs again. With hundreds of idle processors, waking each of them for
  // every IPTE of the kernel had them queue for the big lock while the guest waited.
  purge_requested_ = true;
}

void S390Cpu::purge_if_requested() {
  if (!purge_requested_) return;
  std::vector<TlbPurge> purges;
  {
    const std::lock_guard lock(purges_mutex_);
    purges.swap(purges_);
    purge_requested_ = false;
  }
  for (const TlbPurge& purge : purges) purge_own_tlb(env, purge);
}

void s390_purge_all_tlbs(CpuState& env, const TlbPurge& purge) {
  purge_own_tlb(env, purge);
  if (env.cpu != nullptr) env.cpu->purge_other_tlbs(purge);
}

void S390Cpu::purge_other_tlbs(const TlbPurge& purge) {
  for (S390Cpu* other : peers_) {
    if (other != this) other->request_tlb_purge(purge);
  }
  // The others purge without the big lock, but one may need it to reach its next instruction.
  const BigLockRelease release;
  for (S390Cpu* other : peers_) {
    if (other != this) other->wait_for_purge(*this);
  }
}

void S390Cpu::wait_for_purge(S390Cpu& waiter) {
  // A processor outside exec purges before it runs again; one in exec does between its
  // instructions, within microseconds unless the host has descheduled it.
  for (unsigned spins = 1; in_exec_ && purge_requested_; ++spins) {
    // One that purges for us at the same time waits too: each carries out the other's request.
    waiter.purge_if_requested();
    // One that waits for the waiter to leave exec, to stop it, looks at its own requests when
    // woken.
    if (spins % 1024 == 0) {
      const BigLockGuard guard;
      waiter.left_exec_.notify_all();
    }
    std::this_thread::yield();
  }
}

void S390Cpu::deliver_interruptions() {
  purge_if_requested();
  // Before looking: whatever is made pending from here on raises it again.
  reset_interrupt(kCpuInterruptHard);
  if (env.exception != PendingException::kNone) deliver_exception();
  // An idle processor wakes for its clock comparator and waits again: all its own, which leaves
  // the big lock to the hundreds of others.
  while (env.exception == PendingException::kNone && !needs_big_lock()) {
    if (!deliver_own()) return finish_delivery();
  }
  const BigLockGuard guard;
  while (env.exception == PendingException::kNone && deliver_one()) {
  }
  if (env.pending_int & kPendingStop) {
    env.pending_int &= ~kPendingStop;
    state_ = ProcessorState::kStopped;
    set_halted(true);
  }
  finish_delivery();
}

bool S390Cpu::needs_big_lock() {
  // A restart or a stop, or a signal from another processor, the highest enabled.
  if (env.pending_int & (kPendingRestart | kPendingStop)) return true;
  uint16_t external = s390_enabled_external(env);
  if (external == kExternalServiceSignal && env.services != nullptr &&
      !env.services->service_signal_may_be_pending()) {
    // Every processor gets the bit, and another has taken the signal. One raised meanwhile
    // shows in the second look, and keeps the bit.
    env.pending_int &= ~kPendingServiceSignal;
    if (env.services->service_signal_may_be_pending()) return true;
    external = s390_enabled_external(env);
  }
  if (external != 0 && external != kExternalClockComparator && external != kExternalCpuTimer) {
    return true;
  }
  // An external interruption comes before I/O, but a machine check before both.
  const bool floating =
      s390_channel_report_enabled(env) || (external == 0 && enabled_subclasses(env) != 0);
  return floating && floating_interruption_may_be_pending();
}

bool S390Cpu::deliver_own() {
  if (s390_enabled_external(env) == 0) return false;
  const ProgramCode code = deliver_external(env);
  if (code != ProgramCode::kNone) {
    make_program_interruption_pending(env, code, env.psw.address, 0);
  }
  return true;
}

bool S390Cpu::floating_interruption_may_be_pending() const {
  return env.services != nullptr && env.services->floating_interruption_may_be_pending();
}

void S390Cpu::finish_delivery() {
  psw_changed(env);
  delivered_masks_ = current_masks();
  // Disabled or not: a mask that opens later lets it through.
  pending_at_delivery_ = env.pending_int != 0 || floating_interruption_may_be_pending();
  enter_wait_if_asked();
}

void S390Cpu::deliver_exception() {
  const PendingException exception = std::exchange(env.exception, PendingException::kNone);
  ProgramCode code = ProgramCode::kNone;
  if (exception == PendingException::kProgram) {
    const uint8_t length = env.int_pgm_ilen;
    if (!nullifies(env.int_pgm_code)) env.psw.address = env.wrap(env.psw.address + length);
    log_mask(LogItem::kInterrupt, "program interruption: code 0x{:x} ilen {} psw {:016x} {:x}\n",
             static_cast<unsigned>(env.int_pgm_code), length, s390_psw_mask(env),
             env.psw.address);
    code = s390_program_interruption(env, env.int_pgm_code, length);
  } else if (exception == PendingException::kSupervisorCall) {
    env.psw.address = env.wrap(env.psw.address + env.int_svc_ilen);
    code = s390_svc_interruption(env, env.int_svc_code, env.int_svc_ilen);
  }
  // An invalid new PSW: its specification exception comes next, with no instruction behind it.
  if (code != ProgramCode::kNone) {
    make_program_interruption_pending(env, code, env.psw.address, 0);
  }
}

bool S390Cpu::deliver_one() {
  const uint8_t subclasses = enabled_subclasses(env);
  const bool io = subclasses != 0 && env.services != nullptr &&
                  env.services->io_interruption_pending(subclasses);
  ProgramCode code = ProgramCode::kNone;
  switch (s390_next_interruption(env, io ? subclasses : 0, channel_report_pending(env))) {
    case InterruptionClass::kNone:
      return false;
    case InterruptionClass::kMachineCheck:
      // A floating condition: another processor may have taken it.
      if (!env.services->take_channel_report_condition()) return true;
      log_mask(LogItem::kInterrupt, "machine check: channel report pending\n");
      code = s390_channel_report_interruption(env);
      break;
    case InterruptionClass::kExternal:
      if (s390_enabled_external(env) == kExternalServiceSignal) {
        // A floating interruption: another processor may have taken it.
        const std::optional<uint32_t> parameter =
            env.services != nullptr ? env.services->take_service_signal() : std::nullopt;
        if (!parameter) {
          env.pending_int &= ~kPendingServiceSignal;
          return true;
        }
        lowcore::write(env, lowcore::kExternalParameter, *parameter);
      }
      code = deliver_external(env);
      break;
    case InterruptionClass::kIo: {
      const std::optional<IoInterruptionWords> io_code =
          env.services->take_io_interruption(subclasses);
      if (!io_code) return true;
      log_mask(LogItem::kInterrupt, "I/O interruption: subsystem id 0x{:x}\n",
               io_code->subsystem_id);
      code = s390_io_interruption(env, io_code->subsystem_id, io_code->parameter,
                                  io_code->identification);
      break;
    }
    case InterruptionClass::kRestart:
      code = s390_restart_interruption(env);
      break;
  }
  if (code != ProgramCode::kNone) {
    make_program_interruption_pending(env, code, env.psw.address, 0);
  }
  return true;
}

void s390_check_pending_interrupts(CpuState& env) {
  if (env.cpu != nullptr) env.cpu->interrupt(kCpuInterruptHard);
}

void S390Cpu::enter_wait_if_asked() {
  if (!env.psw.has(kPswWait) || env.exception != PendingException::kNone) return;
  halt_from_exec();
  if (s390_in_disabled_wait(env) && !(env.pending_int & kPendingRestart)) {
    log_mask(LogItem::kInterrupt, "disabled wait: psw {:016x} {:x}\n", s390_psw_mask(env),
             env.psw.address);
    request_guest_panic({.core = env.cpu_address,
                         .psw_mask = s390_psw_mask(env),
                         .psw_address = env.psw.address,
                         .reason = "disabled-wait"});
  }
}

}  // namespace tormel::engine::s390x
