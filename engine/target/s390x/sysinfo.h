#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/target/s390x/cpu_state.h"

// STORE SYSTEM INFORMATION: the machine describes itself as one basic machine with one logical
// partition, the Execution Space, and no virtual-machine level.
namespace tormel::engine::s390x {

// Text fields in ASCII; they are stored in EBCDIC, upper case, blank-padded and cut to size.
struct SystemIdentity {
  std::string manufacturer = "TORMEL";
  std::string type = "0001";
  std::string model = "TORMEL01";
  std::string sequence;  // 16 characters
  std::string plant = "TRML";
  std::string partition_name;  // 8 characters
  uint16_t partition_number = 1;
  uint16_t cpus = 1;
};

// The identity of an Execution Space: its name, id and processor count.
SystemIdentity s390_execution_space_identity(std::string_view name, uint16_t id, uint16_t cpus);

inline constexpr size_t kSysibSize = 4096;

struct StsiResult {
  ProgramCode code = ProgramCode::kNone;  // kSpecification for reserved bits
  unsigned cc = 0;
  uint64_t gr0 = 0;  // as the instruction leaves it
};

// `gr0` holds the function code in bits 32-35 and selector 1 in bits 56-63; `gr1` selector 2 in
// bits 48-63. Function code 0 answers with the current level in GR0; the blocks 1.1.1, 1.2.1,
// 1.2.2, 2.2.1 and 2.2.2 are stored into `block` with condition code 0; anything else is cc 3.
StsiResult s390_store_system_information(const SystemIdentity& identity, uint16_t cpu_address,
                                         uint64_t gr0, uint64_t gr1,
                                         std::span<uint8_t, kSysibSize> block);

}  // namespace tormel::engine::s390x
