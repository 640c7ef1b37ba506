/*
 * Fills and empties the translation tables behind a processor's storage lookups. insert notes each
 * slot it takes into use in the table's filled list, and flush resets just the slots on that list.
 */
#include "engine/target/s370x/soft_tlb.h"

namespace tormel::engine::s370x {

SoftTlb::SoftTlb() { select(MmuIndex::kReal); }

void SoftTlb::insert(MmuIndex index, uint32_t page, uint8_t* host_page, bool readable,
                     bool writable) {
  if (!readable && !writable) return;
  Table& target = table(index);
  Entry& entry = target.entries[slot_of(page)];
  // A slot already in use is on the list; appending it again would lengthen the list with each
  // replacement.
  if (entry.read_page == kNoPage && entry.write_page == kNoPage) {
    target.filled.push_back(slot_of(page));
  }
  entry = {.read_page = readable ? page : kNoPage,
           .write_page = writable ? page : kNoPage,
           .host_offset = reinterpret_cast<uintptr_t>(host_page) - page};
}

void SoftTlb::flush(MmuIndex index) {
  Table& target = table(index);
  for (const uint16_t slot : target.filled) target.entries[slot] = {};
  target.filled.clear();
}

void SoftTlb::flush_all() {
  for (size_t index = 0; index < kIndexes; ++index) flush(static_cast<MmuIndex>(index));
}

}  // namespace tormel::engine::s370x
