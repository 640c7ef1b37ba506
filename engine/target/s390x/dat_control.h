#pragma once

#include <cstdint>

#include "engine/target/s390x/dat.h"

// What the translation-control instructions do to the tables and with a translation. Purging
// the processors' buffered translations is the caller's part.
namespace tormel::engine::s390x {

struct ConditionResult {
  unsigned cc = 0;
  uint64_t value = 0;  // for the first operand
};

// LOAD REAL ADDRESS: cc 0 with the real address; cc 1 with the address of an invalid
// segment-table entry; cc 2 with that of an invalid page-table entry; cc 3 with bit 32 and the
// exception code for the rest of the translation exceptions. Translation specification and
// addressing are program exceptions.
ProgramCode s390_load_real_address(const CpuState& env, uint64_t asce, AddressSpace space,
                                   uint64_t address, ConditionResult& result);

// TEST PROTECTION with `key` (0-15) on a logical address that `asce` translates (none when DAT
// is off): cc 0 fetch and store allowed, 1 fetch only, 2 neither, 3 no translation.
ProgramCode s390_test_protection(const CpuState& env, const uint64_t* asce, uint64_t address,
                                 uint8_t key, ConditionResult& result);

// INVALIDATE PAGE TABLE ENTRY: the entry with index `first` in the page table at real
// `page_table_origin` and the `additional` entries after it, to the table's end, become invalid.
// `invalidated` counts those that did, also when an exception stopped the run.
ProgramCode s390_invalidate_page_entries(CpuState& env, uint64_t page_table_origin, unsigned first,
                                         unsigned additional, unsigned& invalidated);

// Where the index into the region or segment table that `designation` (as in an ASCE) names lies
// in an address.
unsigned s390_table_index_shift(uint64_t designation);

// INVALIDATE DAT TABLE ENTRY: `additional` + 1 entries of the table that `designation` (origin and
// type, as in an ASCE) names become invalid, from the one that `address` indexes, to the table's
// end. `invalidated` counts those that did, also when an exception stopped the run.
ProgramCode s390_invalidate_table_entries(CpuState& env, uint64_t designation, uint64_t address,
                                          unsigned additional, unsigned& invalidated);

}  // namespace tormel::engine::s390x
