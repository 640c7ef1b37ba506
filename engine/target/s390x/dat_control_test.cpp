/*
 * Exercises the translation-control functions on small tables built in 4 MiB of test storage. The
 * fixture gives two processor states the same storage and keys, so that an entry invalidated
 * through one can be seen to fail a walk through the other. Cases change entries directly in
 * storage, then check condition codes, exceptions, counts and the resulting entry bits.
 */
#include "engine/target/s390x/dat_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/platform/byte_order.h"
#include "engine/target/s390x/interruptions.h"
#include "engine/target/s390x/storage_keys.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint64_t kSegmentTable = 0x20000;
constexpr uint64_t kPageTable = 0x30000;
constexpr uint64_t kFrame = 0x40000;
// Type 0 starts the walk at the segment table, and length 3 admits all 2048 entries.
constexpr uint64_t kAsce = kSegmentTable | 3;
constexpr uint64_t kAddress = 0x102123;  // segment 1, page 2

class DatControlTest : public ::testing::Test {
 protected:
  DatControlTest() {
    // Both states have to view the same vectors, or a change made through env_ would not reach
    // other_.
    for (CpuState* env : {&env_, &other_}) {
      env->storage = storage_;
      env->storage_keys = keys_;
    }
    put(kSegmentTable + 8 * 1, kPageTable);
    put(kSegmentTable + 8 * 2, kPageTable);
    // 0x400 is bit 53, which makes this segment a 1 MiB frame at 0x200000; it translates only with
    // kCr0Edat1 set below.
    put(kSegmentTable + 8 * 3, 0x200000 | 0x400);
    // The other page entries stay zero, which is a valid mapping to frame 0 and not a missing
    // page.
    put(kPageTable + 8 * 2, kFrame);
    env_.cregs[0] = other_.cregs[0] = kCr0Edat1;
  }

  void put(uint64_t real, uint64_t entry) { store_be(&storage_[real], entry); }

  ConditionResult lra(uint64_t asce, uint64_t address, ProgramCode expected = ProgramCode::kNone) {
    ConditionResult result;
    EXPECT_EQ(s390_load_real_address(env_, asce, AddressSpace::kPrimary, address, result),
              expected);
    return result;
  }

  std::vector<uint8_t> storage_ = std::vector<uint8_t>(4 << 20);
  // One key for each 4 KiB block: 4 MiB / 4096 = 1024.
  std::vector<uint8_t> keys_ = std::vector<uint8_t>(1024);
  CpuState env_;
  CpuState other_;
};

// An entry_at of 0 leaves the tables as the fixture built them. For the frame case, 0x3ABCDE has
// segment index 3 and offset 0xABCDE, which gives 0x2ABCDE. Index 1536 has 3 in its top two bits,
// above length 0, so cc 3 carries code 0x10; address 2^31 is more than a segment table can reach
// and gives 0x38.
TEST_F(DatControlTest, LoadRealAddressReportsWhereTranslationStops) {
  const struct {
    const char* name;
    uint64_t entry_at;
    uint64_t entry;
    uint64_t asce;
    uint64_t address;
    unsigned cc;
    uint64_t value;
  } kCases[] = {
      {"translated", 0, 0, kAsce, kAddress, 0, kFrame + 0x123},
      {"1 MiB frame", 0, 0, kAsce, 0x3ABCDE, 0, 0x2ABCDE},
      {"invalid segment entry", kSegmentTable + 8, kPageTable | 0x20, kAsce, kAddress, 1,
       kSegmentTable + 8},
      {"invalid page entry", kPageTable + 16, kFrame | 0x400, kAsce, kAddress, 2, kPageTable + 16},
      {"beyond the segment table", 0, 0, kSegmentTable | 0, uint64_t{1536} << 20, 3, 0x80000010},
      {"above the segment table", 0, 0, kAsce, uint64_t{1} << 31, 3, 0x80000038},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    // Saved and put back so that each case starts from the fixture's tables.
    const uint64_t saved = test.entry_at != 0 ? load_be<uint64_t>(&storage_[test.entry_at]) : 0;
    if (test.entry_at != 0) put(test.entry_at, test.entry);
    const ConditionResult result = lra(test.asce, test.address);
    EXPECT_EQ(result.cc, test.cc);
    EXPECT_EQ(result.value, test.value);
    if (test.entry_at != 0) put(test.entry_at, saved);
  }
  // The result is real: prefixing does not apply to it.
  env_.prefix = kFrame;
  // The tables lie outside the areas that prefixing swaps, so the walk itself is unchanged.
  EXPECT_EQ(lra(kAsce, kAddress).value, kFrame + 0x123);
  // A faulty entry is a program exception, not a condition code.
  put(kPageTable + 16, kFrame | 0x800);
  lra(kAsce, kAddress, ProgramCode::kTranslationSpecification);
}

// Key byte 0x30 is access key 3, and 0x38 adds fetch protection. Key 0 passes any access key but
// not DAT protection, hence cc 1 in the last case.
TEST_F(DatControlTest, TestProtectionCombinesKeysAndDat) {
  const struct {
    uint8_t key_byte;
    uint8_t key;
    bool dat_protected;
    unsigned cc;
  } kCases[] = {
      {0x30, 3, false, 0}, {0x30, 0, false, 0}, {0x30, 4, false, 1},
      {0x38, 4, false, 2}, {0x38, 3, true, 1},  {0x30, 0, true, 1},
  };
  for (const auto& test : kCases) {
    keys_[kFrame / 4096] = test.key_byte;
    // 0x200 is bit 54, the protection bit of a page entry.
    put(kPageTable + 16, kFrame | (test.dat_protected ? 0x200 : 0));
    ConditionResult result;
    ASSERT_EQ(s390_test_protection(env_, &kAsce, kAddress, test.key, result), ProgramCode::kNone);
    EXPECT_EQ(result.cc, test.cc) << int{test.key_byte} << " " << int{test.key};
  }
  ConditionResult result;
  put(kPageTable + 16, kFrame | 0x400);
  ASSERT_EQ(s390_test_protection(env_, &kAsce, kAddress, 3, result), ProgramCode::kNone);
  EXPECT_EQ(result.cc, 3) << "no translation";

  // Without DAT the address is real.
  env_.prefix = kFrame;
  // Real 0x10 becomes absolute 0x40010, so this key applies: access key 5 with fetch protection
  // refuses key 4. The key of block 0 is zero and would give cc 1 instead. Address 0x10 is below
  // 2048, but CR0 holds only kCr0Edat1, so the override is off.
  keys_[kFrame / 4096] = 0x58;
  ASSERT_EQ(s390_test_protection(env_, nullptr, 0x10, 4, result), ProgramCode::kNone);
  EXPECT_EQ(result.cc, 2);
  // The first address past storage has no key.
  EXPECT_EQ(s390_test_protection(env_, nullptr, 4 << 20, 4, result), ProgramCode::kAddressing);
}

TEST_F(DatControlTest, InvalidatedEntriesFailTheNextWalkOnEveryProcessor) {
  Translation translation;
  ASSERT_EQ(s390_translate(other_, kAsce, AddressSpace::kPrimary, kAddress, false, translation),
            ProgramCode::kNone);
  unsigned invalidated = 0;
  // The low 11 bits of the origin are set on purpose: they must be ignored.
  ASSERT_EQ(s390_invalidate_page_entries(env_, kPageTable | 0x7FF, 2, 0, invalidated),
            ProgramCode::kNone);
  EXPECT_EQ(invalidated, 1u);
  EXPECT_EQ(s390_translate(other_, kAsce, AddressSpace::kPrimary, kAddress, false, translation),
            ProgramCode::kPageTranslation);
  EXPECT_EQ(load_be<uint64_t>(&storage_[kPageTable + 16]), kFrame | 0x400);
  EXPECT_EQ(load_be<uint64_t>(&storage_[kPageTable + 8]), 0) << "one entry only";

  // Two segment entries from the one of 0x100000; the 1 MiB frame after them stays.
  ASSERT_EQ(s390_invalidate_table_entries(env_, kAsce, 0x100000, 1, invalidated),
            ProgramCode::kNone);
  EXPECT_EQ(invalidated, 2u);
  // Both addresses use page entry 0, which is still valid, so the failure can come only from the
  // segment entries.
  for (const uint64_t address : {0x100000, 0x200000}) {
    EXPECT_EQ(s390_translate(other_, kAsce, AddressSpace::kPrimary, address, false, translation),
              ProgramCode::kSegmentTranslation);
    EXPECT_TRUE(translation.invalid_entry);
  }
  EXPECT_EQ(s390_translate(other_, kAsce, AddressSpace::kPrimary, 0x300000, false, translation),
            ProgramCode::kNone);

  // Region-third entries are indexed by bits 22-32.
  put(0x50000 + 8 * 5, kSegmentTable | 0x04 | 3);
  // Designation bits 0x04 mean type 1, so the index shift is 20 + 11 = 31 and the address selects
  // entry 5.
  ASSERT_EQ(s390_invalidate_table_entries(env_, 0x50000 | 0x04, uint64_t{5} << 31, 0, invalidated),
            ProgramCode::kNone);
  EXPECT_EQ(load_be<uint64_t>(&storage_[0x50000 + 8 * 5]), kSegmentTable | 0x20 | 0x04 | 3);
  // The origin lies far beyond the 4 MiB of storage, so the first entry already fails and none is
  // counted.
  EXPECT_EQ(s390_invalidate_page_entries(env_, 0x7FFFF800, 0, 0, invalidated),
            ProgramCode::kAddressing);
  EXPECT_EQ(invalidated, 0u);
}

// A run of entries ends at its count or at its table's end, whichever comes first; one that meets
// the end of storage keeps and counts the entries before it (page tables, on 2 KiB boundaries,
// lie in storage whole or not at all).
TEST_F(DatControlTest, RunsOfEntriesEndAtTheirCountOrTheTablesEnd) {
  // 256 entries of 8 bytes fill the last 0x800 bytes exactly, and 2048 entries the last 0x4000.
  const uint64_t page_table = storage_.size() - 0x800;
  const uint64_t segment_table = storage_.size() - 0x4000;
  const struct {
    const char* name;
    bool pages;
    uint64_t origin;
    unsigned first;
    unsigned additional;
    ProgramCode code;
    unsigned invalidated;
  } kCases[] = {
      {"pages to the count", true, page_table, 3, 4, ProgramCode::kNone, 5},
      {"pages to the table's end", true, page_table, 250, 20, ProgramCode::kNone, 6},
      {"segments to the count", false, segment_table, 7, 2, ProgramCode::kNone, 3},
      {"segments to the table's end", false, segment_table - 0x4000, 2040, 100, ProgramCode::kNone,
       8},
      {"segments beyond storage", false, storage_.size() - 0x1000, 510, 4, ProgramCode::kAddressing,
       2},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    // Clears the area that holds every table used here, so bits left by an earlier case cannot be
    // mistaken for this one's.
    std::fill(storage_.end() - 0x8000, storage_.end(), 0);
    unsigned invalidated = 0;
    const ProgramCode code =
        test.pages ? s390_invalidate_page_entries(env_, test.origin, test.first, test.additional,
                                                  invalidated)
                   : s390_invalidate_table_entries(env_, test.origin, uint64_t{test.first} << 20,
                                                   test.additional, invalidated);
    EXPECT_EQ(code, test.code);
    EXPECT_EQ(invalidated, test.invalidated);
    const uint64_t entries = test.pages ? 256 : 2048;
    const uint64_t bit = test.pages ? 0x400 : 0x20;
    // Checks the whole table, so an entry changed outside the run fails too.
    for (uint64_t index = 0; index < entries; ++index) {
      const uint64_t at = test.origin + 8 * index;
      // The table of the last case runs past storage; its remaining entries cannot be read.
      if (at > storage_.size() - 8) break;
      const bool invalid = index >= test.first && index < test.first + test.invalidated;
      ASSERT_EQ(load_be<uint64_t>(&storage_[at]), invalid ? bit : 0) << index;
    }
  }
}

}  // namespace
}  // namespace tormel::engine::s390x
