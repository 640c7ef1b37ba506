/*
 * Delivers interruptions by storing what identifies them in the prefix area and then swapping
 * PSWs. The s390_*_interruption functions write their class's codes and finish in swap(), whose
 * result they return. Separate predicates decide whether a class may interrupt, from the PSW masks
 * and control registers, and s390_next_interruption combines them into one priority order. The
 * delivering functions do not repeat those checks, so a caller asks first and delivers afterwards.
 */
#include "engine/target/s390x/interruptions.h"

#include <initializer_list>

#include "engine/target/s390x/lowcore.h"
#include "engine/target/s390x/psw.h"
#include "engine/target/s390x/sigp.h"

namespace tormel::engine::s390x {
namespace {

// Builds a mask from bit numbers counted from the left, as the architecture numbers them: bit 9 is
// 1 << 54, so the first halfword of the stored code reads 0x0040.
constexpr uint64_t mcic_bits(std::initializer_list<unsigned> bits) {
  uint64_t code = 0;
  for (const unsigned bit : bits) code |= psw_bit(bit);
  return code;
}

// Channel report pending (bit 9), with every part of the state marked valid: the PSW's fields
// (20-23), floating-point, general and control registers (27-29), storage (31), access registers
// (33), TOD programmable register and FPC (42, 43), CPU timer and clock comparator (46, 47).
constexpr uint64_t kChannelReportCode =
    mcic_bits({9, 20, 21, 22, 23, 27, 28, 29, 31, 33, 42, 43, 46, 47});
constexpr uint64_t kCr14ChannelReportMask = uint64_t{1} << (63 - 35);

// Ties an external interruption code to its bit in env.pending_int and to the CR0 bit that enables
// it. The table's order is the priority, because the lookup stops at the first match.
struct ExternalSource {
  uint16_t code;
  uint32_t pending;
  uint64_t cr0_mask;
};

// In order of priority.
constexpr ExternalSource kExternalSources[] = {
    {kExternalEmergencySignal, kPendingEmergencySignal, uint64_t{1} << (63 - 49)},
    {kExternalCall, kPendingExternalCall, uint64_t{1} << (63 - 50)},
    {kExternalClockComparator, kPendingClockComparator, uint64_t{1} << (63 - 52)},
    {kExternalCpuTimer, kPendingCpuTimer, uint64_t{1} << (63 - 53)},
    {kExternalServiceSignal, kPendingServiceSignal, uint64_t{1} << (63 - 54)},
};

bool stores_translation_exception_id(ProgramCode code) {
  // Only the low seven bits select the exception, so a code with further bits set is classified by
  // its base: 0xB8 is treated as 0x38, kAsceTypeException.
  switch (static_cast<uint16_t>(code) & 0x7F) {
    case static_cast<uint16_t>(ProgramCode::kProtection):
    case static_cast<uint16_t>(ProgramCode::kSegmentTranslation):
    case static_cast<uint16_t>(ProgramCode::kPageTranslation):
    case static_cast<uint16_t>(kAsceTypeException):
    case static_cast<uint16_t>(kRegionFirstTranslation):
    case static_cast<uint16_t>(kRegionSecondTranslation):
    case static_cast<uint16_t>(kRegionThirdTranslation):
      return true;
    default:
      return false;
  }
}

ProgramCode swap(CpuState& env, lowcore::PswPair pair) {
  // The old PSW has to be stored before the new one is installed, since installing replaces
  // env.psw.
  lowcore::write_current_psw(env, pair.old_psw);
  const Psw next = lowcore::read_psw(env, pair.new_psw);
  return s390_install_psw(env, next.mask, next.address);
}

}  // namespace

ProgramCode s390_program_interruption(CpuState& env, ProgramCode code, uint8_t length) {
  lowcore::write(env, lowcore::kProgramLength, length);
  lowcore::write(env, lowcore::kProgramCode, static_cast<uint16_t>(code));
  // env.translation_exception_id must be set before the call. For other codes the field in the
  // prefix area keeps whatever it held.
  if (stores_translation_exception_id(code)) {
    lowcore::write(env, lowcore::kTranslationExceptionId, env.translation_exception_id);
  }
  return swap(env, lowcore::kProgram);
}

ProgramCode s390_svc_interruption(CpuState& env, uint8_t number, uint8_t length) {
  lowcore::write(env, lowcore::kSvcLength, length);
  lowcore::write(env, lowcore::kSvcCode, number);
  return swap(env, lowcore::kSupervisorCall);
}

uint16_t s390_enabled_external(const CpuState& env) {
  // The PSW mask gates every source; after that a source needs both its pending bit and its own
  // CR0 bit.
  if (!env.psw.has(kPswExternal)) return 0;
  for (const ExternalSource& source : kExternalSources) {
    if ((env.pending_int & source.pending) && (env.cregs[0] & source.cr0_mask)) return source.code;
  }
  return 0;
}

ProgramCode s390_external_interruption(CpuState& env) {
  // The source is chosen before anything is cleared, because clearing a pending bit would change
  // the answer.
  const uint16_t code = s390_enabled_external(env);
  uint16_t cpu_address = 0;
  for (const ExternalSource& source : kExternalSources) {
    if (source.code != code) continue;
    if (code == kExternalEmergencySignal) {
      // One signal from each sender, the lowest address first.
      size_t sender = 0;
      while (!env.emergency_signals.test(sender)) ++sender;
      env.emergency_signals.reset(sender);
      cpu_address = sender;
      // The pending bit outlives a delivery while senders remain. With senders 2 and 7, the first
      // call delivers 2 and keeps the bit, and the second delivers 7 and clears it.
      if (env.emergency_signals.none()) env.pending_int &= ~source.pending;
    } else {
      if (code == kExternalCall) cpu_address = env.external_call_address;
      env.pending_int &= ~source.pending;
    }
  }
  lowcore::write(env, lowcore::kExternalCode, code);
  // Sources other than the emergency signal and the external call store a CPU address of 0.
  lowcore::write(env, lowcore::kExternalCpuAddress, cpu_address);
  return swap(env, lowcore::kExternal);
}

bool s390_io_enabled(const CpuState& env, uint8_t isc) {
  // For subclass 3 the mask is 1 << 28, which is CR6 bit 35. The shift relies on `isc` being 0-7.
  return env.psw.has(kPswIo) && (env.cregs[6] & (uint64_t{1} << (31 - isc))) != 0;
}

ProgramCode s390_io_interruption(CpuState& env, uint32_t subsystem_id, uint32_t parameter,
                                 uint32_t identification) {
  // Unlike the external and restart functions, this one clears nothing in pending_int; keeping
  // track of the delivered I/O interruption is up to the caller.
  lowcore::write(env, lowcore::kSubsystemId, subsystem_id);
  lowcore::write(env, lowcore::kIoParameter, parameter);
  lowcore::write(env, lowcore::kIoIdentification, identification);
  return swap(env, lowcore::kIo);
}

bool s390_channel_report_enabled(const CpuState& env) {
  return env.psw.has(kPswMachineCheck) && (env.cregs[14] & kCr14ChannelReportMask) != 0;
}

ProgramCode s390_channel_report_interruption(CpuState& env) {
  // The code marks the registers valid, and the handler loads them back from the save areas.
  s390_store_registers(env, lowcore::map(env) + lowcore::kFprSaveArea);
  lowcore::write(env, lowcore::kMachineCheckCode, kChannelReportCode);
  return swap(env, lowcore::kMachineCheck);
}

// Changes no state. Channel reports and I/O are passed in, while external and restart conditions
// are read from env.
InterruptionClass s390_next_interruption(const CpuState& env, uint8_t io_subclasses,
                                         bool channel_report_pending) {
  if (channel_report_pending && s390_channel_report_enabled(env)) {
    return InterruptionClass::kMachineCheck;
  }
  if (s390_enabled_external(env) != 0) return InterruptionClass::kExternal;
  for (uint8_t isc = 0; isc < 8; ++isc) {
    // A pending subclass that is masked off is passed over, and the search goes on to the next.
    // The class is returned without the subclass, which the caller has to find again.
    if ((io_subclasses & (0x80 >> isc)) && s390_io_enabled(env, isc)) return InterruptionClass::kIo;
  }
  // No mask is consulted for a restart, so it is delivered even to a processor with all
  // interruptions disabled.
  if (env.pending_int & kPendingRestart) return InterruptionClass::kRestart;
  return InterruptionClass::kNone;
}

bool s390_in_disabled_wait(const CpuState& env) {
  // The second test must be true when any one of the three masks is set, since a single enabled
  // class is enough to end the wait.
  return env.psw.has(kPswWait) && !env.psw.has(kPswIo | kPswExternal | kPswMachineCheck);
}

ProgramCode s390_restart_interruption(CpuState& env) {
  env.pending_int &= ~kPendingRestart;
  return swap(env, lowcore::kRestart);
}

}  // namespace tormel::engine::s390x
