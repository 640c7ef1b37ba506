/*
 * Checks, expands, installs and stores the PSW of the emulated processor. Installing copies the
 * condition code to env.cc and derives env.address_mask from the two addressing-mode bits, so both
 * must follow each change of mode. The code in env.psw.mask may go stale after that; storing
 * merges the one from env.cc back in.
 */
#include "engine/target/s390x/psw.h"

#include "engine/platform/byte_order.h"

namespace tormel::engine::s390x {
namespace {

// Bits 0, 2-4, 12, 24-30 and 33-63 of the mask word.
constexpr uint64_t kReservedMaskBits = 0xB80800FE7FFFFFFF;
constexpr uint64_t kShortFormat = psw_bit(12);

uint64_t address_mask_of(uint64_t mask) {
  if (mask & kPsw64BitAddressing) return kAddressMask64;
  return mask & kPsw31BitAddressing ? kAddressMask31 : kAddressMask24;
}

}  // namespace

ProgramCode s390_check_psw(uint64_t mask, uint64_t address) {
  const bool extended = mask & kPsw64BitAddressing;
  const bool basic = mask & kPsw31BitAddressing;
  if ((mask & kReservedMaskBits) != 0 || (extended && !basic) ||
      (address & ~address_mask_of(mask)) != 0) {
    return ProgramCode::kSpecification;
  }
  return ProgramCode::kNone;
}

ProgramCode s390_expand_short_psw(uint64_t short_psw, Psw& psw) {
  if ((short_psw & kShortFormat) == 0) return ProgramCode::kSpecification;
  // Bit 32 stays in the mask as the basic addressing mode, and bits 33-63 become the address:
  // 0x070E000000ABCDEF gives mask 0x0706000000000000 and address 0xABCDEF. On failure psw is left
  // untouched.
  psw.mask = short_psw & 0xFFFFFFFF80000000 & ~kShortFormat;
  psw.address = short_psw & kAddressMask31;
  return ProgramCode::kNone;
}

ProgramCode s390_install_psw(CpuState& env, uint64_t mask, uint64_t address) {
  env.cc.set((mask & kPswConditionCode) >> kPswConditionCodeShift);
  env.psw = {.mask = mask, .address = address};
  env.address_mask = address_mask_of(mask);
  return s390_check_psw(mask, address);
}

uint64_t s390_psw_mask(const CpuState& env) {
  // Code 2 becomes 0x0000200000000000; it is widened first because the shift goes past 32 bits.
  return (env.psw.mask & ~kPswConditionCode) | uint64_t{env.cc.get()} << kPswConditionCodeShift;
}

void s390_store_psw(const CpuState& env, uint8_t* to) {
  store_be(to, s390_psw_mask(env));
  store_be(to + 8, env.psw.address);
}

Psw s390_read_psw(const uint8_t* from) {
  return {.mask = load_be<uint64_t>(from), .address = load_be<uint64_t>(from + 8)};
}

}  // namespace tormel::engine::s390x
