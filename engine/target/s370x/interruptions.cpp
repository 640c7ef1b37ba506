/*
 * Decides which interruptions the masks admit and delivers them by swapping PSWs in low storage.
 * Other threads set a bit in `pending_int` and request a hard interrupt; the processor's thread
 * answers in s370_cpu_exec_interrupt, which takes the pending exception first and then external,
 * I/O and restart interruptions until none is deliverable. A condition that is masked off stays
 * pending, and s370_check_pending_interrupts requests delivery again once the masks change. The
 * big lock guards the pending conditions throughout.
 */
#include "engine/target/s370x/interruptions.h"

#include <cassert>
#include <utility>

#include "engine/platform/big_lock.h"
#include "engine/platform/trace.h"
#include "engine/target/s370x/channel_ops.h"
#include "engine/target/s370x/cpu.h"
#include "engine/target/s370x/lowcore.h"
#include "engine/target/s370x/psw.h"

namespace tormel::engine::s370x {
namespace {

constexpr unsigned kBcMaskedChannels = 6;
// One for each bit of control register 2; a channel beyond them is never enabled.
constexpr unsigned kMaskableChannels = 32;

struct ExternalSource {
  uint32_t pending_bit;
  uint32_t cr0_mask;
  uint16_t code;
};

// In order of priority.
constexpr ExternalSource kExternalSources[] = {
    {kPendingEmergencySignal, kCr0EmergencySignal, 0x1201},
    {kPendingExternalCall, kCr0ExternalCall, 0x1202},
    {kPendingClockComparator, kCr0ClockComparator, 0x1004},
    {kPendingCpuTimer, kCr0CpuTimer, 0x1005},
    {kPendingIntervalTimer, kCr0IntervalTimer, 0x0080},
};

// Skips sources that control register 0 masks off: with both signals pending but only the external
// call enabled, it returns the external call. The caller holds the big lock.
const ExternalSource* deliverable_external_source(const CpuState& env) {
  if (!env.psw.has(kPswExternal)) return nullptr;
  for (const ExternalSource& source : kExternalSources) {
    if ((env.pending_int & source.pending_bit) && (env.cregs[0] & source.cr0_mask)) return &source;
  }
  return nullptr;
}

// Clears the source's condition and returns the CPU address that goes with it.
uint16_t acknowledge(CpuState& env, const ExternalSource& source) {
  // Stays 0 for the timer sources, which have no CPU address.
  uint16_t cpu_address = 0;
  if (source.pending_bit == kPendingExternalCall) cpu_address = env.external_call_address;
  if (source.pending_bit == kPendingEmergencySignal) {
    while (!env.emergency_signals[cpu_address]) ++cpu_address;
    // All emergency signals share one pending bit, which must stay set while another source waits.
    // With sources 3 and 247, the first call returns 3 and keeps the bit; the second returns 247
    // and clears it.
    if (env.emergency_signals.reset(cpu_address).any()) return cpu_address;
  }
  env.pending_int &= ~source.pending_bit;
  return cpu_address;
}

// The old PSW must be stored first, because loading the new one replaces `env.psw`. An invalid new
// PSW leaves a program exception pending.
void swap_psw(CpuState& env, lowcore::PswPair locations, uint16_t code, uint8_t length) {
  lowcore::write(env, locations.old_psw, s370_make_old_psw(env, code, length));
  s370_load_psw(env, lowcore::read(env, locations.new_psw));
}

bool is_translation_exception(ProgramCode code) {
  return code == ProgramCode::kSegmentTranslation || code == ProgramCode::kPageTranslation;
}

void s370_program_interruption(CpuState& env, uint8_t length) {
  auto code = static_cast<uint16_t>(env.int_pgm_code);
  // Takes the PER events so that they are reported once. They are added to the code of any other
  // exception: a divide exception, 9, becomes 0x89.
  const uint8_t per_code = std::exchange(env.per_code, 0);
  if (per_code != 0) code |= static_cast<uint16_t>(ProgramCode::kPerEvent);
  // An EC-mode old PSW does not carry the code and length, so they go to locations of their own.
  // The mode that counts is that of the interrupted program, hence before the swap.
  if (env.ec_mode) {
    lowcore::write(env, lowcore::kProgramCode, code);
    lowcore::write(env, lowcore::kProgramLength, length);
    if (per_code != 0) {
      lowcore::write(env, lowcore::kPerCode, per_code);
      lowcore::write(env, lowcore::kPerAddress, env.per_address & kAddressMask24);
    }
    if (is_translation_exception(env.int_pgm_code)) {
      lowcore::write(env, lowcore::kTranslationExceptionAddress, env.translation_exception_address);
    }
  }
  log_mask(LogItem::kInterrupt, "s370 program interrupt: code=0x{:x} ilen={}\n", code, length);
  swap_psw(env, lowcore::kProgram, code, length);
}

void do_program_interrupt(CpuState& env) {
  const ProgramCode code = env.int_pgm_code;
  const uint8_t length = env.int_pgm_ilen;
  // Length 0 means that no instruction is to blame, as when a newly loaded PSW is invalid.
  assert(length != 0 || code == ProgramCode::kSpecification);
  // A translation exception nullifies its instruction; a lone PER event follows a completed one.
  if (!is_translation_exception(code) && code != ProgramCode::kPerEvent) env.psw.address += length;
  log_mask(LogItem::kInterrupt, "{}: code=0x{:x} ilen={} psw: {:x} {:x}\n", __func__,
           static_cast<unsigned>(code), length, env.psw.mask, env.psw.address);
  s370_program_interruption(env, length);
}

void s370_svc_interruption(CpuState& env) {
  if (env.ec_mode) {
    lowcore::write(env, lowcore::kSvcLength, env.int_svc_ilen);
    lowcore::write(env, lowcore::kSvcCode, env.int_svc_code);
  }
  // The old PSW points behind the SVC, or behind the EXECUTE that ran it, in which case the length
  // is 4.
  env.psw.address += env.int_svc_ilen;
  swap_psw(env, lowcore::kSupervisorCall, env.int_svc_code, env.int_svc_ilen);
  // A PER event on the SVC is a second interruption, whose old PSW is the SVC handler's. If that
  // PSW was invalid, the events stay recorded for the program interruption already pending.
  if (env.per_code != 0 && env.exception == PendingException::kNone) {
    env.int_pgm_code = ProgramCode::kPerEvent;
    s370_program_interruption(env, env.int_svc_ilen);
  }
}

void s370_external_interruption(CpuState& env, uint16_t code, uint16_t cpu_address) {
  if (env.ec_mode) {
    lowcore::write(env, lowcore::kExternalCpuAddress, cpu_address);
    lowcore::write(env, lowcore::kExternalCode, code);
  }
  swap_psw(env, lowcore::kExternal, code, 0);
}

void s370_io_interruption(CpuState& env) {
  const std::optional<IoInterruption> io = env.channel->take_interrupt(env);
  if (!io) return;
  lowcore::write(env, lowcore::kCsw, io->csw);
  // In BC mode the device address is found in the old PSW, as its interruption code.
  if (env.ec_mode) lowcore::write(env, lowcore::kIoAddress, io->device_address);
  log_mask(LogItem::kInterrupt, "s370 I/O interrupt: device {:03x} csw {:016x}\n",
           io->device_address, io->csw);
  swap_psw(env, lowcore::kIo, io->device_address, 0);
}

void s370_restart_interruption(CpuState& env) { swap_psw(env, lowcore::kRestart, 0, 0); }

// Clears the bit and tells whether it was set. The caller holds the big lock.
bool take_pending(CpuState& env, uint32_t pending_bit) {
  return std::exchange(env.pending_int, env.pending_int & ~pending_bit) & pending_bit;
}

// Takes one external, I/O or restart interruption, if any is deliverable.
bool take_asynchronous_interruption(CpuState& env) {
  if (const ExternalSource* source = deliverable_external_source(env)) {
    s370_external_interruption(env, source->code, acknowledge(env, *source));
  } else if (s370_cpu_has_io_int(env)) {
    s370_io_interruption(env);
  } else if (take_pending(env, kPendingRestart)) {
    s370_restart_interruption(env);
  } else {
    return false;
  }
  return true;
}

void s390_cpu_do_interrupt(CpuState& env) {
  // Cleared before delivery, so that an exception found pending afterwards comes from a new PSW.
  const PendingException exception = std::exchange(env.exception, PendingException::kNone);
  log_mask(LogItem::kInterrupt, "{}: {} at psw={:x}:{:x}\n", __func__, static_cast<int>(exception),
           env.psw.mask, env.psw.address);
  if (exception == PendingException::kProgram) do_program_interrupt(env);
  if (exception == PendingException::kSupervisorCall) s370_svc_interruption(env);
  // The masks are tested afresh after each swap. If a handler's PSW admits a further interruption,
  // that one is taken before the handler's first instruction. A stop request waits until nothing
  // else is deliverable.
  while (env.exception == PendingException::kNone) {
    if (take_asynchronous_interruption(env)) continue;
    if (take_pending(env, kPendingStop)) s370_cpu_set_state(ProcessorState::kStopped, *env.cpu);
    return;
  }
}

}  // namespace

bool s370_channel_enabled(const CpuState& env, unsigned channel) {
  // The shift is done before the `&`: channel 2 tests 0x20.
  if (!env.ec_mode && channel < kBcMaskedChannels) return env.bc_system_mask & 0x80 >> channel;
  // The range test must come first, since word_bit is not defined for numbers above 31.
  return channel < kMaskableChannels && (env.cregs[2] & word_bit(channel)) && env.psw.has(kPswIo);
}

bool s370_cpu_has_ext_int(const CpuState& env) {
  return deliverable_external_source(env) != nullptr;
}

bool s370_cpu_has_io_int(const CpuState& env) {
  const bool any_enabled = env.psw.has(kPswIo) || env.bc_system_mask != 0;
  return any_enabled && env.channel != nullptr && env.channel->interrupt_pending(env);
}

bool s370_cpu_has_int(const CpuState& env) {
  // A due tick counts as well, although it is not an interruption yet: it brings the thread to
  // s370_cpu_exec_interrupt, which updates the timer.
  return env.cpu->timers.interval_tick_due() || s370_cpu_has_ext_int(env) ||
         s370_cpu_has_io_int(env) || (env.pending_int & (kPendingRestart | kPendingStop));
}

void s370_check_pending_interrupts(CpuState& env) {
  const BigLockGuard guard;
  if (s370_cpu_has_int(env)) env.cpu->interrupt(kCpuInterruptHard);
}

// Requests delivery without looking at the masks. If they forbid it, s370_cpu_exec_interrupt drops
// the request but the pending bit remains.
void s370_raise_pending(CpuState& env, uint32_t pending_bit) {
  const BigLockGuard guard;
  env.pending_int |= pending_bit;
  env.cpu->interrupt(kCpuInterruptHard);
}

void cpu_inject_emergency_signal(CpuState& env, uint16_t source) {
  assert(source < kMaxCpuAddresses);
  const BigLockGuard guard;
  // Set under the same lock as the pending bit, because acknowledge() searches for a source
  // whenever that bit is set. A repeated signal from one source merges with the first. The lock is
  // taken again in s370_raise_pending, so it must nest.
  env.emergency_signals[source] = true;
  s370_raise_pending(env, kPendingEmergencySignal);
}

bool cpu_inject_external_call(CpuState& env, uint16_t source) {
  const BigLockGuard guard;
  // There is room for one caller's address.
  if (env.pending_int & kPendingExternalCall) return false;
  env.external_call_address = source;
  s370_raise_pending(env, kPendingExternalCall);
  return true;
}

void make_program_interruption_pending(CpuState& env, ProgramCode code, uint32_t address,
                                       uint8_t length) {
  // The address is that of the instruction itself; do_program_interrupt adds the length where the
  // old PSW must point behind it.
  env.psw.address = address;
  env.int_pgm_code = code;
  env.int_pgm_ilen = length;
  env.exception = PendingException::kProgram;
}

void s370_cpu_exec_interrupt(CpuState& env) {
  const BigLockGuard guard;
  S370Cpu& cpu = *env.cpu;
  // Comes first, so that an interval timer interruption raised by the update can be taken in this
  // same call.
  if (cpu.timers.interval_tick_due()) cpu.timers.s370_interval_timer_update();
  if (env.exception != PendingException::kNone || s370_cpu_has_int(env)) s390_cpu_do_interrupt(env);
  if (!s370_cpu_has_int(env)) cpu.reset_interrupt(kCpuInterruptHard);
  // The wait bit of an invalid PSW must not halt the processor, or exec() would return before it
  // delivered the exception.
  const bool waiting = env.psw.has(kPswWait) && env.exception == PendingException::kNone;
  cpu.set_halted(waiting || cpu.state() == ProcessorState::kStopped);
}

}  // namespace tormel::engine::s370x
