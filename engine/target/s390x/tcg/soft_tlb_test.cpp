/*
 * Checks that each kind of TlbPurge drops the translations it names and no others. Every case
 * fills a fresh TLB from kMappings, purges it once, looks up each mapping in its own table and
 * compares the outcome with a list of flags in the same order. The number of filled slots must
 * agree as well.
 */
#include "engine/target/s390x/tcg/soft_tlb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tormel::engine::s390x {
namespace {

struct Mapping {
  MmuIndex index;
  uint64_t page;
  // An offset into the test's storage vector, which stands for absolute storage.
  uint64_t frame;
};

// Pages of two segments that share a page index, a neighbour, the home space and real storage,
// some of them in the same frame.
constexpr Mapping kMappings[] = {
    {MmuIndex::kPrimary, 0x50000, 0x60000},      {MmuIndex::kPrimary, 0x150000, 0x70000},
    {MmuIndex::kPrimary, 0x51000, 0x61000},      {MmuIndex::kHomeKeyed, 0x50000, 0x60000},
    {MmuIndex::kReal, 0x50000, 0x50000},         {MmuIndex::kReal, 0x60000, 0x60000},
    {MmuIndex::kSecondary, 0x7FF00000, 0x62000},
};

TEST(S390SoftTlb, APurgeDropsWhatItNamesAndKeepsTheRest) {
  struct Case {
    const char* what;
    TlbPurge purge;
    // Must have as many entries as kMappings and change along with it, since both are read with
    // one index.
    std::vector<bool> kept;  // for each of kMappings
  };
  // With shift 12 and mask 0xFF, pages 0x50000 and 0x150000 both have index 0x50 and go, while
  // 0x51000 stays. The real entries stay because kMmuDatTables leaves them out. For frames, `last`
  // is exclusive: 0x61000 survives a purge that ends there.
  const Case cases[] = {
      {"one page index",
       {.scope = TlbPurge::Scope::kIndexes,
        .tables = kMmuDatTables,
        .shift = 12,
        .mask = 0xFF,
        .first = 0x50,
        .last = 0x50},
       {false, false, true, false, true, true, true}},
      {"segment indexes",
       {.scope = TlbPurge::Scope::kIndexes,
        .tables = kMmuDatTables,
        .shift = 20,
        .mask = 0x7FF,
        .first = 1,
        .last = 0x7FF},
       {true, false, true, true, true, true, false}},
      {"one frame",
       {.scope = TlbPurge::Scope::kFrames, .first = 0x60000, .last = 0x61000},
       {false, true, true, false, true, false, true}},
      {"a range of frames",
       {.scope = TlbPurge::Scope::kFrames, .first = 0x61000, .last = 0x71000},
       {true, false, false, true, true, true, false}},
      {"the primary tables",
       {.scope = TlbPurge::Scope::kTables,
        .tables = mmu_bit(MmuIndex::kPrimary) | mmu_bit(MmuIndex::kPrimaryKeyed)},
       {false, false, false, true, true, true, true}},
      {"everything", {}, {false, false, false, false, false, false, false}},
  };
  // Large enough for the highest frame, 0x70000, with its whole page.
  std::vector<uint8_t> storage(0x80000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SoftTlb tlb;
    for (const Mapping& m : kMappings) tlb.insert(m.index, m.page, &storage[m.frame], true, true);
    tlb.flush(c.purge, storage.data());
    size_t kept = 0;
    for (size_t i = 0; i < std::size(kMappings); ++i) {
      const Mapping& m = kMappings[i];
      // Lookups search the selected table alone, so the mapping's own must be selected first.
      tlb.select(m.index);
      // An address 8 bytes into the page shows that the offset is carried over to the host
      // address.
      const uint8_t* host = tlb.find_for_read(m.page + 8, 8);
      EXPECT_EQ(host != nullptr, c.kept[i]) << "page 0x" << std::hex << m.page;
      if (host != nullptr) {
        EXPECT_EQ(host, &storage[m.frame + 8]);
      }
      kept += c.kept[i];
    }
    // The list of filled slots follows what was dropped, so a full purge still reaches the rest.
    EXPECT_EQ(tlb.filled(), kept);
    tlb.flush_all();
    EXPECT_EQ(tlb.filled(), 0u);
  }
}

}  // namespace
}  // namespace tormel::engine::s390x
