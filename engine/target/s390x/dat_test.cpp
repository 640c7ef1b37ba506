/*
 * Exercises s390_translate on translation tables written by hand into a small guest storage. The
 * fixture builds one intact chain of tables, and each test passes a designation and an address,
 * then checks the returned program code together with the absolute address, protection flag or
 * identification left in result_. Tests that need a broken or restricted walk overwrite a single
 * entry, and those that loop over several such entries put the old one back. Prefix and control
 * register 0 are changed directly in env_ to show which steps depend on them.
 */
#include "engine/target/s390x/dat.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/platform/byte_order.h"
#include "engine/target/s390x/interruptions.h"

namespace tormel::engine::s390x {
namespace {

// Type codes of the ASCE and the table entries, in bits 60-61.
constexpr uint64_t kRegionFirst = 3 << 2;
constexpr uint64_t kRegionSecond = 2 << 2;
constexpr uint64_t kRegionThird = 1 << 2;
// The invalid bit of region and segment entries. Page entries use a different bit for this, which
// is why the page cases below OR in 0x400 instead.
constexpr uint64_t kInvalid = 0x20;

// A full table has 2048 entries of 8 bytes, or 0x4000 bytes, so the three region tables lie back
// to back without overlapping. The low 12 bits of each address are zero, which leaves room to OR
// in type, length and control bits.
constexpr uint64_t kRegionFirstTable = 0x10000;
constexpr uint64_t kRegionSecondTable = 0x14000;
constexpr uint64_t kRegionThirdTable = 0x18000;
constexpr uint64_t kSegmentTable = 0x20000;
constexpr uint64_t kPageTable = 0x30000;
constexpr uint64_t kFrame = 0x40000;
constexpr uint64_t kLargeFrame = 0x200000;

// 0x0000'0000'0010'2123 lies in segment 1, page 2; the region indexes are zero.
constexpr uint64_t kAddress = 0x102123;

// Storage with a complete chain of tables from a region-first table down to one page, each of
// the full length, and a 1 MiB segment for 0x0030'0000.
class DatTest : public ::testing::Test {
 protected:
  // The region entries sit at index 0 because the test addresses have zero region indexes. The 3
  // in each is the length of the next table in units of 512 entries, less one, so 3 means 2048
  // entries. In segment entry 3, 0x400 marks a 1 MiB frame, which is honoured only while the
  // EDAT-1 bit is set in control register 0.
  DatTest() {
    env_.storage = storage_;
    put(kRegionFirstTable, kRegionSecondTable | kRegionFirst | 3);
    put(kRegionSecondTable, kRegionThirdTable | kRegionSecond | 3);
    put(kRegionThirdTable, kSegmentTable | kRegionThird | 3);
    put(kSegmentTable + 8 * 1, kPageTable);
    put(kPageTable + 8 * 2, kFrame);
    put(kSegmentTable + 8 * 3, kLargeFrame | 0x400);
    env_.cregs[0] = kCr0Edat1;
  }

  // Both helpers index storage_ directly and apply no prefix. Once a test sets env_.prefix, the
  // argument has to be the absolute address, as with 0x8000 + 8 further down.
  void put(uint64_t real, uint64_t entry) { store_be(&storage_[real], entry); }
  uint64_t get(uint64_t real) { return load_be<uint64_t>(&storage_[real]); }

  ProgramCode translate(uint64_t asce, uint64_t address, bool store = false) {
    return s390_translate(env_, asce, AddressSpace::kPrimary, address, store, result_);
  }

  // 4 MiB holds the tables and the large frame, which ends at 0x300000, while a table address such
  // as 0x7FFF0000 falls outside.
  std::vector<uint8_t> storage_ = std::vector<uint8_t>(4 << 20);
  CpuState env_;
  Translation result_;
};

TEST_F(DatTest, EachDesignationTypeStartsAtItsLevel) {
  // All four designations lead to the same segment table, so they must give the same result. For
  // kAddress, segment entry 1 and page entry 2 lead to kFrame, and the byte offset 0x123 is added.
  const std::pair<uint64_t, const char*> kAsces[] = {
      {kRegionFirstTable | kRegionFirst | 3, "region-first"},
      {kRegionSecondTable | kRegionSecond | 3, "region-second"},
      {kRegionThirdTable | kRegionThird | 3, "region-third"},
      {kSegmentTable | 3, "segment"},
  };
  for (const auto& [asce, name] : kAsces) {
    ASSERT_EQ(translate(asce, kAddress), ProgramCode::kNone) << name;
    EXPECT_EQ(result_.absolute, kFrame + 0x123) << name;
    EXPECT_FALSE(result_.dat_protected) << name;
    // 0x3ABCDE lies in segment 3, whose entry ends the walk without a page table, so the low 20
    // bits, 0xABCDE, are the offset in the frame.
    ASSERT_EQ(translate(asce, 0x3ABCDE), ProgramCode::kNone) << name;
    EXPECT_EQ(result_.absolute, kLargeFrame + 0xABCDE) << name;
  }
}

TEST_F(DatTest, EachFaultRaisesItsExceptionWithTheIdentification) {
  const uint64_t segment_asce = kSegmentTable | 3;
  const uint64_t first_asce = kRegionFirstTable | kRegionFirst | 3;
  // Each case replaces at most one entry and names the code the walk must then return. A length of
  // 0 covers indexes 0 to 511, so segments 512 and 1536 are beyond it; an offset of 0x40 drops the
  // first 512 entries, so segment 1 is before it. A segment table covers 2048 segments of 1 MiB,
  // so 1 << 31 is the first address above it, and a region-third table ends at 1 << 42 in the same
  // way.
  const struct {
    const char* name;
    uint64_t entry_at;  // 0 for none
    uint64_t entry;
    uint64_t asce;
    uint64_t address;
    ProgramCode code;
  } kCases[] = {
      {"page invalid", kPageTable + 16, kFrame | 0x400, segment_asce, kAddress,
       ProgramCode::kPageTranslation},
      {"page bit 52", kPageTable + 16, kFrame | 0x800, segment_asce, kAddress,
       ProgramCode::kTranslationSpecification},
      {"segment invalid", kSegmentTable + 8, kPageTable | kInvalid, segment_asce, kAddress,
       ProgramCode::kSegmentTranslation},
      {"segment type", kSegmentTable + 8, kPageTable | kRegionThird, segment_asce, kAddress,
       ProgramCode::kTranslationSpecification},
      {"region-third invalid", kRegionThirdTable, kSegmentTable | kRegionThird | 3 | kInvalid,
       first_asce, kAddress, kRegionThirdTranslation},
      {"region-second invalid", kRegionSecondTable, kRegionThirdTable | kRegionSecond | kInvalid,
       first_asce, kAddress, kRegionSecondTranslation},
      {"region-first invalid", kRegionFirstTable, kRegionSecondTable | kRegionFirst | kInvalid,
       first_asce, kAddress, kRegionFirstTranslation},
      {"region-second type", kRegionSecondTable, kRegionThirdTable | kRegionThird | 3, first_asce,
       kAddress, ProgramCode::kTranslationSpecification},
      // Lengths and offsets: the segment table of this region-third entry holds only 512 entries.
      {"segment beyond length", kRegionThirdTable, kSegmentTable | kRegionThird | 0, first_asce,
       uint64_t{512} << 20, ProgramCode::kSegmentTranslation},
      {"segment before offset", kRegionThirdTable, kSegmentTable | kRegionThird | 0x40 | 3,
       first_asce, kAddress, ProgramCode::kSegmentTranslation},
      {"segment table length", 0, 0, kSegmentTable | 0, uint64_t{1536} << 20,
       ProgramCode::kSegmentTranslation},
      // An address above what the designated table covers.
      {"above a segment table", 0, 0, segment_asce, uint64_t{1} << 31, kAsceTypeException},
      {"above a region-third table", 0, 0, kRegionThirdTable | kRegionThird | 3, uint64_t{1} << 42,
       kAsceTypeException},
      {"table beyond storage", kSegmentTable + 8, 0x7FFF0000, segment_asce, kAddress,
       ProgramCode::kAddressing},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    // The entry is restored after the case, so that the next one starts from the intact chain and
    // fails for its own reason alone.
    const uint64_t saved = test.entry_at != 0 ? get(test.entry_at) : 0;
    if (test.entry_at != 0) put(test.entry_at, test.entry);
    EXPECT_EQ(translate(test.asce, test.address), test.code);
    if (test.code != ProgramCode::kAddressing) {
      // The identification keeps the page address and drops the byte offset: 0x102123 becomes
      // 0x102000. Its low bits stay zero here because translate() uses the primary space.
      EXPECT_EQ(result_.teid, test.address & ~uint64_t{0xFFF});
    }
    if (test.entry_at != 0) put(test.entry_at, saved);
  }
}

TEST_F(DatTest, ProtectionForbidsStoresOnly) {
  const uint64_t asce = kSegmentTable | 3;
  // 0x200 is the protection bit in both entry formats, and setting it at either level must protect
  // the page.
  for (const auto& [entry_at, entry] : {std::pair{kPageTable + 16, kFrame | 0x200},
                                        std::pair{kSegmentTable + 8, kPageTable | 0x200}}) {
    const uint64_t saved = get(entry_at);
    put(entry_at, entry);
    // A fetch succeeds but still reports the protection, so a caller can learn from a fetch that a
    // store to the page would be refused.
    EXPECT_EQ(translate(asce, kAddress), ProgramCode::kNone);
    EXPECT_TRUE(result_.dat_protected);
    EXPECT_EQ(translate(asce, kAddress, true), ProgramCode::kProtection);
    EXPECT_EQ(result_.teid, 0x102000 | 0x4);  // bit 61: the address is valid
    put(entry_at, saved);
  }
  // A protected large frame.
  put(kSegmentTable + 24, kLargeFrame | 0x400 | 0x200);
  // There is no page entry on this path, so the bit in the segment entry has to be enough.
  EXPECT_EQ(translate(asce, 0x300000, true), ProgramCode::kProtection);
}

TEST_F(DatTest, LargeFramesNeedTheFacilityAndSkipPrefixing) {
  env_.prefix = 0x200000;  // the large frame starts at the prefix area
  ASSERT_EQ(translate(kSegmentTable | 3, 0x300010), ProgramCode::kNone);
  // Were the frame address treated as real, 0x200010 would lie in the prefix area and be swapped
  // with 0x10.
  EXPECT_EQ(result_.absolute, kLargeFrame + 0x10);
  // Without the EDAT-1 bit the same segment entry, with 0x400 set, is a format error rather than a
  // large frame.
  env_.cregs[0] = 0;
  EXPECT_EQ(translate(kSegmentTable | 3, 0x300010), ProgramCode::kTranslationSpecification);
}

TEST_F(DatTest, TablesAndPageFramesAreRealAddresses) {
  // With the prefix area at 0x8000, real page 0 is absolute 0x8000.
  env_.prefix = 0x8000;
  // A page entry of zero is valid and names real frame 0, which prefixing moves to 0x8000; adding
  // the offset 0x123 gives 0x8123.
  put(kPageTable + 16, 0);
  ASSERT_EQ(translate(kSegmentTable | 3, kAddress), ProgramCode::kNone);
  EXPECT_EQ(result_.absolute, 0x8123);
  // A segment table at real 0 lies in the prefix area.
  put(0x8000 + 8, kPageTable);
  // The designation has table origin 0 and length 3. Segment 1 is then read at real 8, which is
  // absolute 0x8008, where the entry was just put.
  ASSERT_EQ(translate(0 | 3, kAddress), ProgramCode::kNone);
  EXPECT_EQ(result_.absolute, 0x8123);
  // A real-space designation translates to the real address.
  ASSERT_EQ(translate(psw_bit(58), 0x1234), ProgramCode::kNone);
  // 0x1234 is within the first 8 KiB, so prefixing still applies: 0x8000 + 0x1234 = 0x9234.
  EXPECT_EQ(result_.absolute, 0x9234);
}

// The private-space, storage-alteration and space-switch controls, which an operating system sets
// in the designations of its programs' spaces, change nothing of the walk.
TEST_F(DatTest, TheOtherControlsOfTheDesignationLeaveTheWalkAlone) {
  // Each control is tried alone and then all three together, and the result must equal that of the
  // plain designation.
  for (const uint64_t control : {psw_bit(55), psw_bit(56), psw_bit(57), psw_bit(55) | psw_bit(56) |
                                                                           psw_bit(57)}) {
    SCOPED_TRACE(control);
    ASSERT_EQ(translate(kRegionThirdTable | kRegionThird | 3 | control, kAddress),
              ProgramCode::kNone);
    EXPECT_EQ(result_.absolute, kFrame + 0x123);
  }
}

TEST_F(DatTest, TheIdentificationNamesTheSpace) {
  put(kPageTable + 16, kFrame | 0x400);
  const std::pair<AddressSpace, uint64_t> kCases[] = {{AddressSpace::kPrimary, 0},
                                                      {AddressSpace::kAccessRegister, 1},
                                                      {AddressSpace::kSecondary, 2},
                                                      {AddressSpace::kHome, 3}};
  // The page entry stays invalid throughout, so the cases differ only in the space, which appears
  // in the two lowest bits of the identification: the home space gives 0x102003.
  for (const auto& [space, bits] : kCases) {
    EXPECT_EQ(s390_translate(env_, kSegmentTable | 3, space, kAddress, false, result_),
              ProgramCode::kPageTranslation);
    EXPECT_EQ(result_.teid, 0x102000 | bits);
  }
}

}  // namespace
}  // namespace tormel::engine::s390x
