#pragma once

#include <array>
#include <cstdint>
#include <span>

// The facility list that STORE FACILITY LIST (EXTENDED) reports. A facility is reported only when
// the machine has everything it brings: each instruction of it has a row, and what it changes
// beyond instructions is built (the entry says so). A row that a family has not written yet thus
// withholds its facility instead of leaving the guest with an operation exception.
namespace tormel::engine::s390x {

inline constexpr unsigned kFacilityDoublewords = 2;  // bits 0-127
using FacilityList = std::array<uint64_t, kFacilityDoublewords>;

struct Facility {
  uint8_t bit;
  const char* name;
  // Opcodes, first byte << 8 | secondary opcode, as the decoder forms them.
  std::span<const uint16_t> opcodes;
};

// Every facility that the machine can offer.
std::span<const Facility> s390_facility_table();

constexpr bool s390_facility_bit(const FacilityList& list, unsigned bit) {
  return bit < 64 * kFacilityDoublewords && (list[bit / 64] >> (63 - bit % 64) & 1) != 0;
}

// The facilities of the table whose instructions all pass `has_row`.
FacilityList s390_facilities(bool (*has_row)(uint16_t opcode));

// The list of this build, from the instruction table; computed once.
const FacilityList& s390_installed_facilities();

inline bool s390_has_facility(unsigned bit) {
  return s390_facility_bit(s390_installed_facilities(), bit);
}

}  // namespace tormel::engine::s390x
