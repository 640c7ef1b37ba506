/*
 * Carries out the orders that one processor sends to another, and writes the register save areas.
 * An order first finds its target by address, then either changes the target's CpuState and kicks
 * it, or calls its start, stop or reset. The answer is condition code 0, code 1 with status bits,
 * or code 3 when the address has no processor. Both orders that stop a processor go through one
 * helper, which also notices that the whole machine has come to rest.
 */
#include "engine/target/s390x/sigp.h"

#include "engine/platform/byte_order.h"
#include "engine/platform/system_request.h"
#include "engine/target/s390x/lowcore.h"
#include "engine/target/s390x/psw.h"
#include "engine/target/s390x/timers.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint64_t kStatusAreaMask = 0x7FFFFE00;  // bits 33-54: a 512-byte boundary
constexpr uint64_t kSaveAreaStart = lowcore::kFprSaveArea;
constexpr uint64_t kSaveAreaEnd = 0x1400;
constexpr uint8_t kZArchitectureMode = 1;

SigpResult status(uint32_t bits) { return {.cc = 1, .status = bits}; }

SigpResult sense(SigpProcessor& target) {
  // Conditions add up: a stopped target with an external call pending answers 0x40 | 0x80 = 0xC0.
  // With no bit set the answer is code 0, not code 1 with an empty status.
  uint32_t bits = 0;
  if (target.stopped()) bits |= kSigpStopped;
  if (target.check_stopped()) bits |= kSigpCheckStop;
  if (target.state().pending_int & kPendingExternalCall) bits |= kSigpExternalCallPending;
  return bits != 0 ? status(bits) : SigpResult{};
}

SigpResult set_architecture(std::span<SigpProcessor* const> processors, uint16_t self,
                            uint64_t parameter) {
  // The machine runs in z/Architecture mode only: asking for it again is harmless, asking for
  // ESA/390 cannot be granted.
  const uint8_t mode = parameter & 0xFF;
  // Only the low byte counts, and it is judged before the other processors are: a bad mode gives
  // invalid parameter even while one of them runs.
  if (mode != 1 && mode != 2) return status(kSigpInvalidParameter);
  for (size_t address = 0; address < processors.size(); ++address) {
    // The sender is skipped, since it is executing this very order and would otherwise make each
    // request fail.
    if (processors[address] != nullptr && address != self && !processors[address]->stopped()) {
      return status(kSigpIncorrectState);
    }
  }
  return {};
}

// A stop that leaves no processor operating is the guest's power-off: none is left to start
// another, so the machine shuts down.
void stop(std::span<SigpProcessor* const> processors, SigpProcessor& target) {
  // The target stops before the count, so that a processor stopping itself as the last one is not
  // taken for one still operating. Check-stopped processors do not count as operating either.
  target.stop();
  for (SigpProcessor* processor : processors) {
    if (processor != nullptr && !processor->stopped() && !processor->check_stopped()) return;
  }
  request_shutdown(ShutdownCause::kGuestShutdown);
}

}  // namespace

SigpResult s390_sigp(const CpuState& sender, std::span<SigpProcessor* const> processors,
                     uint16_t address, SigpOrder order, uint64_t parameter) {
  SigpProcessor* const target = address < processors.size() ? processors[address] : nullptr;
  if (target == nullptr) return {.cc = 3};
  CpuState& env = target->state();
  switch (order) {
    case SigpOrder::kSense:
      return sense(*target);
    case SigpOrder::kExternalCall:
      // There is room for one sender's address, so a second call is refused before it can
      // overwrite the first.
      if (env.pending_int & kPendingExternalCall) return status(kSigpExternalCallPending);
      env.pending_int |= kPendingExternalCall;
      env.external_call_address = sender.cpu_address;
      target->kick();
      return {};
    case SigpOrder::kEmergencySignal:
      // Emergency signals keep one bit for each sender, so several may be pending together and
      // none is refused.
      env.emergency_signals.set(sender.cpu_address);
      env.pending_int |= kPendingEmergencySignal;
      target->kick();
      return {};
    case SigpOrder::kStart:
      target->start();
      return {};
    case SigpOrder::kStop:
      stop(processors, *target);
      return {};
    case SigpOrder::kRestart:
      env.pending_int |= kPendingRestart;
      target->start();
      target->kick();
      return {};
    case SigpOrder::kStopAndStoreStatus:
      // The stop comes first because s390_store_status expects a stopped processor. The status
      // goes to absolute 0x1200, without the target's prefix.
      stop(processors, *target);
      s390_store_status(env, kSaveAreaStart);
      env.storage[lowcore::kArchitectureModeId.address] = kZArchitectureMode;
      return {};
    case SigpOrder::kInitialCpuReset:
      target->reset(ResetType::kInitialCpu);
      return {};
    case SigpOrder::kCpuReset:
      target->reset(ResetType::kCpu);
      return {};
    case SigpOrder::kSetPrefix: {
      if (!target->stopped()) return status(kSigpIncorrectState);
      if (s390_set_prefix(env, parameter) != ProgramCode::kNone) {
        return status(kSigpInvalidParameter);
      }
      return {};
    }
    case SigpOrder::kStoreStatusAtAddress: {
      if (!target->stopped()) return status(kSigpIncorrectState);
      const uint64_t area = parameter & kStatusAreaMask;
      // The area is 0x200 bytes long and may end exactly where storage ends: with 1 MiB, 0xFFE00
      // is accepted and 0x100000 is not. The masked address is below 2 GiB, so the sum cannot
      // wrap.
      if (area + (kSaveAreaEnd - kSaveAreaStart) > env.storage.size()) {
        return status(kSigpInvalidParameter);
      }
      s390_store_status(env, area);
      return {};
    }
    case SigpOrder::kSetArchitecture:
      // The target only had to exist; the order looks at the whole configuration.
      return set_architecture(processors, sender.cpu_address, parameter);
    case SigpOrder::kSenseRunningStatus:
      return target->running() ? SigpResult{} : status(kSigpNotRunning);
  }
  // Reached by order bytes that have no enumerator, which the uint8_t enum can still hold.
  return status(kSigpInvalidOrder);
}

void s390_store_status(const CpuState& env, uint64_t area) {
  uint8_t* save_areas = env.storage.data() + area;
  s390_store_registers(env, save_areas);
  s390_store_psw(env, save_areas + (lowcore::kPswSaveArea - kSaveAreaStart));
  store_be(save_areas + (lowcore::kPrefixSaveArea - kSaveAreaStart), env.prefix);
}

void s390_store_registers(const CpuState& env, uint8_t* save_areas) {
  // The save areas' offsets are those of the assigned locations at 0x1200.
  const auto at = [&](uint64_t location) { return save_areas + (location - kSaveAreaStart); };
  for (unsigned r = 0; r < 16; ++r) {
    store_be(at(lowcore::kFprSaveArea + 8 * r), env.fpr[r]);
    store_be(at(lowcore::kGprSaveArea + 8 * r), env.gpr[r]);
    store_be(at(lowcore::kAccessRegisterSaveArea + 4 * r), env.aregs[r]);
    store_be(at(lowcore::kControlRegisterSaveArea + 8 * r), env.cregs[r]);
  }
  store_be(at(lowcore::kFpcSaveArea), env.fpc);
  store_be(at(lowcore::kTodProgrammableSaveArea), env.tod_programmable);
  store_be(at(lowcore::kCpuTimerSaveArea), static_cast<uint64_t>(s390_cpu_timer_value(env)));
  // The field at 0x1331 takes the upper seven bytes of the comparator. Writing eight bytes from
  // 0x1330 puts the zero byte of the shifted value in front of it, just past the CPU timer, which
  // ends at 0x132F.
  store_be(at(lowcore::kClockComparatorSaveArea - 1), env.clock_comparator >> 8);
}

}  // namespace tormel::engine::s390x
