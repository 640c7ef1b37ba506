#pragma once

#include <cstdint>

namespace tormel::engine::s370x {

// Program interruption codes.
enum class ProgramCode : uint16_t {
  kNone = 0x00,
  kOperation = 0x01,
  kPrivilegedOperation = 0x02,
  kExecute = 0x03,
  kProtection = 0x04,
  kAddressing = 0x05,
  kSpecification = 0x06,
  kData = 0x07,
  kFixedPointOverflow = 0x08,
  kFixedPointDivide = 0x09,
  kDecimalOverflow = 0x0A,
  kDecimalDivide = 0x0B,
  kExponentOverflow = 0x0C,
  kExponentUnderflow = 0x0D,
  kSignificance = 0x0E,
  kFloatingPointDivide = 0x0F,
  kSegmentTranslation = 0x10,
  kPageTranslation = 0x11,
  kTranslationSpecification = 0x12,
  kSpecialOperation = 0x13,
  kMonitorEvent = 0x40,
  kPerEvent = 0x80,
};

// Unwinds from anywhere inside an instruction to the executor, which knows the instruction's
// address and length. It never leaves the executors.
struct ProgramException {
  ProgramCode code;
};

// Ends the current instruction with a program interruption. Nothing is rolled back: what the
// instruction has changed so far, condition code included, stays changed.
[[noreturn, gnu::cold, gnu::noinline]] inline void tcg_program_interrupt_exit(ProgramCode code) {
  throw ProgramException{code};
}

// System/370 stores no data-exception code.
[[noreturn]] inline void s370_data_exception() { tcg_program_interrupt_exit(ProgramCode::kData); }

// Raises the specification exception unless `address` is a multiple of `boundary`.
inline uint32_t require_aligned(uint32_t address, uint32_t boundary) {
  if (address % boundary != 0) tcg_program_interrupt_exit(ProgramCode::kSpecification);
  return address;
}

}  // namespace tormel::engine::s370x
