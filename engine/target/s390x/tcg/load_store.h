#pragma once

#include <cstdint>

#include "engine/target/s390x/tcg/instruction.h"
#include "engine/target/s390x/tcg/storage_access.h"

// What the load, branch and string instructions share.
namespace tormel::engine::s390x {

// Leaves a wrapped address in a register the way LOAD ADDRESS does: the whole register in the
// 64-bit mode, else its right half, whose leftmost bits the wrapping has cleared.
inline void set_address(CpuState& env, unsigned r, uint64_t address) noexcept {
  if (env.psw.has(kPsw64BitAddressing)) {
    env.gpr[r] = address;
  } else {
    env.set_low(r, static_cast<uint32_t>(address));
  }
}

// How many bytes, starting at `address`, share its storage key.
inline uint64_t bytes_to_block_end(const CpuState&, uint64_t address) noexcept {
  return bytes_to_block_end(address);
}

// How many registers there are from R1 up to R3, wrapping from 15 to 0.
inline unsigned register_count(const Instruction& in) noexcept {
  return (in.r3 - in.r1 + 16u) % 16 + 1;
}

// Condition code 0, 1 or 2 for a signed 64-bit result that is zero, negative or positive.
inline void set_signed_cc(CpuState& env, int64_t value) noexcept {
  env.cc.set_comparison<int64_t>(value, 0);
}

}  // namespace tormel::engine::s390x
