#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/instruction.h"
#include "engine/target/s390x/cpu_state.h"

namespace tormel::engine::s390x {

struct InstructionRow;

// The formats are the System/370 executor's, which has those of the z/Architecture too.
using s370x::Format;

// One instruction with its fields extracted. Immediates and long displacements are sign-extended
// (cast for the unsigned value), lengths are as encoded (one less than the byte count), and a base
// or index that is 0 or absent is kZeroRegister. A mask that stands where other instructions of the
// format have a register (M1, M3) is found in that register's field.
struct Instruction {
  const InstructionRow* row = nullptr;
  uint64_t address = 0;  // where the instruction lies: the origin of relative addresses
  // For the target of an EXECUTE, these two are the EXECUTE instruction's.
  uint64_t next = 0;
  uint8_t length = 0;
  bool is_execute_target = false;

  uint8_t r1 = 0, r2 = 0, r3 = 0, m4 = 0;
  uint8_t l = 0, l1 = 0, l2 = 0;
  uint8_t b1 = kZeroRegister, b2 = kZeroRegister, x2 = kZeroRegister;
  uint8_t i3 = 0, i5 = 0;  // RIE-f; its I4 is in i4
  int32_t d1 = 0, d2 = 0;
  int32_t i2 = 0, i4 = 0;
};

// D1(B1), wrapped.
inline uint64_t address1(const CpuState& env, const Instruction& in) noexcept {
  return env.wrap(env.gpr[in.b1] + static_cast<int64_t>(in.d1));
}

// D2(X2,B2), wrapped.
inline uint64_t address2(const CpuState& env, const Instruction& in) noexcept {
  return env.wrap(env.gpr[in.x2] + env.gpr[in.b2] + static_cast<int64_t>(in.d2));
}

inline uint64_t relative_address(const CpuState& env, const Instruction& in,
                                 int32_t halfwords) noexcept {
  return env.wrap(in.address + 2 * static_cast<int64_t>(halfwords));
}

// What the handler of a branch instruction returns. The target is wrapped.
struct Branch {
  bool taken = false;
  uint64_t target = 0;
};

// The link information of BRANCH AND SAVE: in the 24- and 31-bit modes it replaces bits 32-63 of
// the register (bit 32 is the addressing-mode bit), in the 64-bit mode the whole register.
inline uint64_t return_address(const CpuState& env, const Instruction& in) noexcept {
  switch (env.psw.addressing_mode()) {
    case AddressingMode::k64:
      return in.next;
    case AddressingMode::k31:
      return (env.gpr[in.r1] & 0xFFFFFFFF00000000) | in.next | 0x80000000;
    case AddressingMode::k24:
      break;
  }
  return (env.gpr[in.r1] & 0xFFFFFFFF00000000) | in.next;
}

}  // namespace tormel::engine::s390x
