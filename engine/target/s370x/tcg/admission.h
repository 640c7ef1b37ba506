#pragma once

#include <cstdint>

// Which rows of its instruction table a processor may execute. Each row is admitted by one
// instruction set, decided here by its opcode; a processor admits the rows of the sets it runs.
namespace tormel::engine::s370x {

// The instruction sets, as bits of an AdmissionSet.
enum class Admission : uint8_t {
  kNone = 0,
  kS370Base = 1 << 0,
  kS370Extension = 1 << 1,  // admitted only while the machine property s370-ext is on
  kZArchitecture = 1 << 2,
};

// The sets that a processor runs.
struct AdmissionSet {
  uint8_t bits = 0;

  constexpr AdmissionSet(Admission admission) : bits(static_cast<uint8_t>(admission)) {}
  constexpr AdmissionSet operator|(AdmissionSet other) const {
    return AdmissionSet(bits | other.bits);
  }
  constexpr bool admits(Admission admission) const {
    return (bits & static_cast<uint8_t>(admission)) != 0;
  }

 private:
  constexpr explicit AdmissionSet(unsigned set) : bits(set) {}
};

constexpr AdmissionSet operator|(Admission a, Admission b) { return AdmissionSet(a) | b; }

// The processors whose instruction tables hold rows.
enum class Processor : uint8_t { kS370, kZArchitecture };

// The set that admits the row of `opcode` in the table of `processor`: on System/370 its base set,
// the extension set or none (the row then never executes); on z/Architecture its own set.
Admission admission_of(Processor processor, uint16_t opcode);

bool is_base_opcode(uint16_t opcode);

// Admitted only while the machine property s370-ext is on.
bool is_extension_opcode(uint16_t opcode);

}  // namespace tormel::engine::s370x
