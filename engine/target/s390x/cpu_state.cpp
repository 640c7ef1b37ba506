#include "engine/target/s390x/cpu_state.h"

#include "engine/platform/timer.h"

namespace tormel::engine::s390x {
namespace {

// The control registers that an initial CPU reset does not leave zero: CR0 bits 56-58 and the
// machine-check masks of CR14 for check stop, synchronous damage and external damage.
constexpr uint64_t kCr0Initial = 0x00000000000000E0;
constexpr uint64_t kCr14Initial = 0x00000000C2000000;

}  // namespace

void s390_cpu_state_reset(CpuState& env, ResetType type) {
  if (type == ResetType::kClear) static_cast<DataRegisters&>(env) = {};
  if (type != ResetType::kCpu) {
    static_cast<ControlState&>(env) = {};
    env.cpu_timer_deadline = clock_now_ns(Clock::kVirtual);  // the timer reads zero
    env.cregs[0] = kCr0Initial;
    env.cregs[14] = kCr14Initial;
  }
  static_cast<InterruptionState&>(env) = {};
  env.pending_int = 0;
}

uint64_t s390_real_to_absolute(const CpuState& env, uint64_t real) {
  if (real < kPrefixAreaSize) return real + env.prefix;
  if (real - env.prefix < kPrefixAreaSize) return real - env.prefix;
  return real;
}

// Prefixing swaps two ranges, so it is its own inverse.
uint64_t s390_absolute_to_real(const CpuState& env, uint64_t absolute) {
  return s390_real_to_absolute(env, absolute);
}

ProgramCode s390_set_prefix(CpuState& env, uint32_t operand) {
  const uint32_t prefix = operand & kPrefixMask;
  if (uint64_t{prefix} + kPrefixAreaSize > env.storage.size()) return ProgramCode::kAddressing;
  env.prefix = prefix;
  return ProgramCode::kNone;
}

}  // namespace tormel::engine::s390x
