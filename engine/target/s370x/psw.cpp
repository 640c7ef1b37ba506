/*
 * Keeps the PSW as one internal mask word and converts it from and to its BC and EC storage forms.
 * A load runs through `s370_load_psw`, `s370_cpu_set_psw` and `install`. Changes to the mask word,
 * whole or by field, go through `replace_mask_bits`, which brings the address mask and the
 * translation cache into line. The live condition code is in `env.cc`, so the copy in the mask
 * word may be stale.
 */
#include "engine/target/s370x/psw.h"

#include "engine/platform/system_request.h"
#include "engine/target/s370x/cpu.h"
#include "engine/target/s370x/interruptions.h"
#include "engine/target/s370x/mmu.h"
#include "engine/target/s370x/per.h"

namespace tormel::engine::s370x {
namespace {

constexpr uint64_t kEcFormat = psw_bit(12);
// Together with the format bit and the 24-bit address, these two masks cover all 64 bits without
// overlap, so a bit added to one must leave the other.
constexpr uint64_t kEcMaskBits = 0x47F73F0000000000;
constexpr uint64_t kEcReservedBits = 0xB800C0FFFF000000;

// The BC format has these bits where the mask word has them, and the condition code and the program
// mask 16 bits further right.
constexpr uint64_t kBcMaskBits = 0x03F7000000000000;
constexpr uint64_t kBcMovedBits = kPswConditionCode | kPswProgramMask;
constexpr unsigned kBcMovedShift = 16;
constexpr unsigned kBcInterruptionCodeShift = 32;
constexpr unsigned kBcLengthCodeShift = 30;
// These six bits are kept out of the mask word, where the same positions mean other things, such
// as DAT at bit 5.
constexpr uint8_t kBcChannelMasks = 0xFC;

constexpr uint64_t kPswSystemMask = uint64_t{0xFF} << kPswSystemMaskShift;
constexpr uint32_t kShutdownWaitCode = 0xFFF;

void replace_mask_bits(CpuState& env, uint64_t field, uint64_t value) {
  const bool per_was_on = env.psw.has(kPswPer);
  env.psw.mask = (env.psw.mask & ~field) | (value & field);
  env.address_mask = env.psw.has(kPsw31BitAddressing) ? kAddressMask31 : kAddressMask24;
  // Entries cached as writable before PER came on would let stores slip past it, so they have to
  // go. If PER was on already, this change enables nothing new.
  if (!per_was_on) per_controls_changed(env);
  s370_psw_key_changed(env);
}

void install(CpuState& env, uint64_t mask, uint32_t address) {
  env.cc.set((mask & kPswConditionCode) >> kPswConditionCodeShift);
  env.psw.address = address;
  replace_mask_bits(env, ~uint64_t{0}, mask);
}

void reject_psw(CpuState& env) {
  // The exception is left pending rather than thrown, at the new address and with length 0,
  // because the new PSW is already in place.
  make_program_interruption_pending(env, ProgramCode::kSpecification, env.psw.address, 0);
}

void enter_wait(CpuState& env) {
  // Halting comes first so that the count sees this processor as waiting. It still counts if an
  // interruption can end the wait.
  env.cpu->set_halted(true);
  if (s370_count_running_cpus(*env.cpu) != 0) return;
  if ((env.psw.address & kShutdownWaitCode) == kShutdownWaitCode) {
    return request_shutdown(ShutdownCause::kGuestShutdown);
  }
  request_guest_panic({.core = env.cpu_address,
                       .psw_mask = env.psw.mask,
                       .psw_address = env.psw.address,
                       .reason = "disabled-wait"});
}

}  // namespace

void s370_load_psw(CpuState& env, uint64_t psw) {
  const uint32_t address = psw & kAddressMask24;
  // The format and the channel masks are set before the PSW is installed, since a wait is judged
  // by what is enabled.
  env.ec_mode = (psw & kEcFormat) != 0;
  env.bc_system_mask = env.ec_mode ? 0 : psw >> kPswSystemMaskShift & kBcChannelMasks;
  const uint64_t mask =
      env.ec_mode ? psw & kEcMaskBits : (psw & kBcMaskBits) | (psw << kBcMovedShift & kBcMovedBits);
  if (env.ec_mode && (psw & kEcReservedBits) != 0) {
    install(env, mask, address);  // its wait bit has no effect: the exception comes first
    return reject_psw(env);
  }
  s370_cpu_set_psw(env, mask, address);
  s370_check_pending_interrupts(env);
}

uint64_t s370_make_old_psw(const CpuState& env, uint16_t interruption_code,
                           uint8_t instruction_length) {
  const uint64_t mask = s390_cpu_get_psw_mask(env);
  const uint32_t address = env.psw.address & kAddressMask24;
  if (env.ec_mode) return (mask & kEcMaskBits) | kEcFormat | address;
  // A 4-byte instruction has length code 2, which lands in the top two bits of the low word as
  // 0x80000000.
  return uint64_t{env.bc_system_mask} << kPswSystemMaskShift | (mask & kBcMaskBits) |
         uint64_t{interruption_code} << kBcInterruptionCodeShift |
         uint64_t{instruction_length / 2u} << kBcLengthCodeShift |
         (mask & kBcMovedBits) >> kBcMovedShift | address;
}

void s370_cpu_set_psw(CpuState& env, uint64_t mask, uint32_t address) {
  install(env, mask, address);
  // Returning here keeps a rejected PSW from halting the processor, even with its wait bit on.
  if (env.psw.has(kPsw31BitAddressing | kPsw64BitAddressing) || address > kAddressMask24) {
    return reject_psw(env);
  }
  if (env.psw.has(kPswWait)) enter_wait(env);
}

uint64_t s390_cpu_get_psw_mask(const CpuState& env) {
  return (env.psw.mask & ~kPswConditionCode) | uint64_t{env.cc.get()} << kPswConditionCodeShift;
}

uint8_t s370_get_system_mask(const CpuState& env) {
  // After a load the two parts do not overlap: in BC mode they cover 0xFC and 0x03, and in EC mode
  // the first is 0.
  return env.bc_system_mask | env.psw.mask >> kPswSystemMaskShift;
}

void s370_set_system_mask(CpuState& env, uint8_t mask) {
  uint64_t bits = uint64_t{mask} << kPswSystemMaskShift;
  if (!env.ec_mode) {
    env.bc_system_mask = mask & kBcChannelMasks;
    bits &= kBcMaskBits;
  } else if ((bits & kEcReservedBits) != 0) {
    // Raised before anything has changed, so the old system mask stays in force.
    tcg_program_interrupt_exit(ProgramCode::kSpecification);
  }
  replace_mask_bits(env, kPswSystemMask, bits);
  // The new mask may admit an interruption that was held back until now.
  s370_check_pending_interrupts(env);
}

void s370_set_psw_key(CpuState& env, uint8_t key) {
  replace_mask_bits(env, kPswKey, uint64_t{key} << kPswKeyShift);
}

void s370_set_program_mask(CpuState& env, uint8_t mask) {
  replace_mask_bits(env, kPswProgramMask, uint64_t{mask} << kPswProgramMaskShift);
}

void s370_set_31_bit_addressing(CpuState& env, bool on) {
  // `replace_mask_bits` also derives `address_mask` from this bit, so address wrapping changes
  // with it.
  replace_mask_bits(env, kPsw31BitAddressing, on ? kPsw31BitAddressing : 0);
}

}  // namespace tormel::engine::s370x
