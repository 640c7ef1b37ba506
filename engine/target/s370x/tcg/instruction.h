#pragma once

#include <cstdint>

#include "engine/target/s370x/cpu_state.h"

namespace tormel::engine::s370x {

struct InstructionRow;

// Instruction formats, each with the fields of Instruction that it fills. A mask that stands where
// other instructions of the format have a register (M1, M3) is found in that register's field.
enum class Format : uint8_t {
  kE,     // none
  kI,     // i2 (8 bits)
  kRR,    // r1 r2
  kRRE,   // r1 r2
  kRRF,   // r1 r2, r3 (bits 16-19: R3 or M3), m4 (bits 20-23)
  kRRD,   // r1 (bits 16-19), r3 (24-27), r2 (28-31)
  kRRS,   // r1 r2, r3 (M3), b2 d2 (B4 D4)
  kRX,    // r1 x2 b2 d2
  kRXE,   // r1 x2 b2 d2
  kRXF,   // r1 (bits 32-35), r3 (8-11), x2 b2 d2
  kRXY,   // r1 x2 b2 d2 (20 bits)
  kRS,    // r1 r3 b2 d2
  kRSY,   // r1 r3 b2 d2 (20 bits)
  kRSL,   // l1 b1 d1
  kRSI,   // r1 r3 i2 (16 bits)
  kRI,    // r1 i2 (16 bits)
  kRIL,   // r1 i2 (32 bits)
  kRIEa,  // r1 i2 (16 bits), r3 (M3)
  kRIEb,  // r1 r2, r3 (M3), i4
  kRIEc,  // r1 i2 (8 bits), r3 (M3), i4
  kRIEd,  // r1 r3 i2 (16 bits)
  kRIS,   // r1 i2 (8 bits), r3 (M3), b2 d2 (B4 D4)
  kS,     // b2 d2
  kSI,    // b1 d1 i2 (8 bits)
  kSIY,   // b1 d1 (20 bits), i2 (8 bits)
  kSIL,   // b1 d1 i2 (16 bits)
  kSS,    // l (the whole length byte), l1 and l2 (its halves), b1 d1 b2 d2
  kSSF,   // r3 b1 d1 b2 d2
  kSSE,   // b1 d1 b2 d2
  kRIEf,  // r1 r2 i3 i4 i5 (8 bits each, unsigned); only z/Architecture instructions use it
};

// One instruction with its fields extracted. Immediates and long displacements are sign-extended
// (cast for the unsigned value), lengths are as encoded (one less than the byte count), and a base
// or index that is 0 or absent is kZeroRegister.
struct Instruction {
  const InstructionRow* row = nullptr;
  uint32_t address = 0;  // where the instruction lies: the origin of relative addresses
  // For the target of an EXECUTE, these two are the EXECUTE instruction's.
  uint32_t next = 0;
  uint8_t length = 0;
  bool is_execute_target = false;

  uint8_t r1 = 0, r2 = 0, r3 = 0, m4 = 0;
  uint8_t l = 0, l1 = 0, l2 = 0;
  uint8_t b1 = kZeroRegister, b2 = kZeroRegister, x2 = kZeroRegister;
  int32_t d1 = 0, d2 = 0;
  int32_t i2 = 0, i4 = 0;
};

// D1(B1), wrapped.
inline uint32_t address1(const CpuState& env, const Instruction& in) noexcept {
  return env.wrap(env.gpr[in.b1] + in.d1);
}

// D2(X2,B2), wrapped.
inline uint32_t address2(const CpuState& env, const Instruction& in) noexcept {
  return env.wrap(env.gpr[in.x2] + env.gpr[in.b2] + in.d2);
}

inline uint32_t relative_address(const CpuState& env, const Instruction& in,
                                 int32_t halfwords) noexcept {
  return env.wrap(in.address + 2 * static_cast<uint32_t>(halfwords));
}

// What the handler of a branch instruction returns. The target is wrapped.
struct Branch {
  bool taken = false;
  uint32_t target = 0;
};

// The link information of BRANCH AND SAVE.
inline uint32_t return_address(const CpuState& env, const Instruction& in) noexcept {
  return in.next | (env.psw.has(kPsw31BitAddressing) ? word_bit(0) : 0);
}

}  // namespace tormel::engine::s370x
