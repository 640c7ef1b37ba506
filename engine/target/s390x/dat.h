#pragma once

#include <cstdint>

#include "engine/target/s390x/cpu_state.h"

// Dynamic address translation through region, segment and page tables, as an address-space-control
// element designates them. Table entries are read at real addresses, so through the prefix.
namespace tormel::engine::s390x {

// The space a translation serves, as the translation-exception identification names it.
enum class AddressSpace : uint8_t { kPrimary = 0, kAccessRegister = 1, kSecondary = 2, kHome = 3 };

struct Translation {
  uint64_t absolute = 0;
  // What LOAD REAL ADDRESS gives: the real address of a page, the absolute one of a 1 MiB frame.
  uint64_t real = 0;
  // The real address of the last table entry read, and whether its invalid bit ended the walk.
  uint64_t entry_address = 0;
  bool invalid_entry = false;
  bool dat_protected = false;  // a page or segment entry forbids stores
  // The page of the address with the space in bits 62-63; for a protection exception, bit 61 also
  // says that the address is valid (it is not low-address protection).
  uint64_t teid = 0;
};

// CR0 bit 40 enables 1 MiB frames in segment-table entries.
inline constexpr uint64_t kCr0Edat1 = uint64_t{1} << (63 - 40);

// Translates `address` in the space that `asce` designates. A store to a protected page gives
// kProtection. Otherwise kNone, or the exception that the tables raise (ASCE-type, region,
// segment or page translation, translation specification, addressing), with `teid` set for
// those that store it.
ProgramCode s390_translate(const CpuState& env, uint64_t asce, AddressSpace space, uint64_t address,
                           bool store, Translation& result);

}  // namespace tormel::engine::s390x
