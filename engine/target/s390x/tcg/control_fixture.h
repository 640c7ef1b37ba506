#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/target/s390x/cpu_state.h"
#include "engine/target/s390x/tcg/decoder.h"

// What the tests of the control, system and I/O instructions share.
namespace tormel::engine::s390x {

// The initial PSW mask of the test machine in the problem state.
inline constexpr uint64_t kProblemStateMask =
    kPswProblemState | kPsw64BitAddressing | kPsw31BitAddressing;

// An instruction of `opcode` whose other fields are all zero.
inline std::vector<uint8_t> encode_without_operands(uint16_t opcode) {
  const uint8_t first = opcode >> 8;
  std::vector<uint8_t> bytes(s370x::instruction_length(first), 0);
  bytes[0] = first;
  switch (first) {
    case 0x01:
    case 0xB2:
    case 0xB3:
    case 0xB9:
    case 0xE5:
      bytes[1] = opcode & 0xFF;
      break;
    case 0xA5:
    case 0xA7:
    case 0xC0:
    case 0xC2:
    case 0xC4:
    case 0xC6:
    case 0xC8:
    case 0xCC:
      bytes[1] = opcode & 0x0F;
      break;
    case 0xE3:
    case 0xE7:
    case 0xEB:
    case 0xEC:
    case 0xED:
      bytes[5] = opcode & 0xFF;
      break;
    default:
      break;
  }
  return bytes;
}

// Tables for the ASCE `segment_table`: its first entry points to `page_table`, which maps the
// pages of 0-FFFF to themselves but page 5, which is invalid, and `moved_page`, which it maps to
// `frame` (none by default). The second segment is invalid.
inline std::string dat_tables(uint64_t segment_table, uint64_t page_table, uint64_t moved_page = 16,
                              uint64_t frame = 0) {
  std::string state = fmt::format("@{:X}={:016X} @{:X}=0000000000000020 @{:X}=", segment_table,
                                  page_table, segment_table + 8, page_table);
  for (uint64_t page = 0; page < 16; ++page) {
    uint64_t entry = page << 12;
    if (page == 5) entry |= 0x400;
    if (page == moved_page) entry = frame << 12;
    state += fmt::format("{:016X}", entry);
  }
  return state;
}

// The tables of the ASCE 8000, with their page table at 9000.
inline std::string identity_tables() { return dat_tables(0x8000, 0x9000); }

}  // namespace tormel::engine::s390x
