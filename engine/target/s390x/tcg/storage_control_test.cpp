#include <gtest/gtest.h>

#include <string>

#include "engine/target/s390x/tcg/control_fixture.h"
#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

TEST(S390StorageControl, StorageKeys) {
  expect_cases({
      {"sske 1,2; iske 3,2", "r1=57 r2=3ABC r3=FFFFFFFF'FFFFFFFF", "k3000=56 r3=FFFFFFFF'FFFFFF56"},
      {"rrbe 0,2", "r2=3000 k3000=16", "k3000=12 cc=3"},
      {"rrbe 0,2", "r2=3000 k3000=12", "k3000=12 cc=1"},
      {"rrbe 0,2", "r2=3000 k3000=14", "k3000=10 cc=2"},
      // Conditional: the change bit differs and is not left alone, so the key is set with its
      // reference bit kept; the key before goes to bits 48-55.
      {"sske 1,2,4", "r1=56 r2=3000 k3000=50 cc=2", "k3000=52 r1=5056 cc=1"},
      {"sske 1,2,6", "r1=56 r2=3000 k3000=54 cc=2", "k3000=54 r1=5456 cc=0"},
      {"sske 1,2,6", "r1=56 r2=3000 k3000=64", "k3000=54 r1=6456 cc=1"},
      // To the end of the 1 MiB block, which lies beyond storage here.
      {"sske 1,2,1", "r1=30 r2=E123", "kE000=30 kF000=30 k0D000=0 r2=10000"},
      {"iske 1,2", "r2=10000", "pgm=5"},
      // The prefix applies.
      {"sske 1,2", "px=4000 r1=20 r2=1000", "k5000=20 k1000=0"},
  });
}

TEST(S390StorageControl, PerformFrameManagement) {
  expect_cases({
      {"pfmf 1,2", "r1=00020040 r2=3FFF", "k3000=40 r2=3FFF"},
      {"pfmf 1,2", "r1=00030020 r2=3000 @3000=FFFF @3FFE=FFFF", "k3000=20 @3000=0000 @3FFE=0000"},
      {"pfmf 1,2", "r1=00010000 r2=3000 @3000=FF k3000=10", "@3000=00 k3000=10"},
      // The reference bit left alone.
      {"pfmf 1,2", "r1=00020440 r2=3000 k3000=24", "k3000=44"},
      {"pfmf 1,2", "r1=00000001 r2=3000", "pgm=6"},
      {"pfmf 1,2", "r1=00022000 r2=3000", "pgm=6"},
      {"pfmf 1,2", "r1=00021000 r2=0", "pgm=5"},
  });
}

TEST(S390StorageControl, TestBlockClearsAFrame) {
  expect_cases({
      {"tb 0,2", "r2=3123 @3000=FF @3FFF=FF", "@3000=00 @3FFF=00 cc=0"},
      {"tb 0,2", "r2=10000", "pgm=5"},
      {"tb 0,2", "r2=0 c0=10000000", "pgm=4"},
  });
}

TEST(S390StorageControl, CompareAndSwapAndPurge) {
  expect_cases({
      {"csp 2,4", "r2=5 r3=7 r4=3001 @3000=00000005", "@3000=00000007 cc=0"},
      {"csp 2,4", "r2=FFFFFFFF'00000006 r3=7 r4=3000 @3000=00000005",
       "r2=FFFFFFFF'00000005 @3000=00000005 cc=1"},
      {"cspg 2,4", "r2=5 r3=FFFFFFFF'FFFFFFFF r4=3007 @3000=00000000'00000005",
       "@3000=FFFFFFFF'FFFFFFFF cc=0"},
      {"cspg 2,4", "r2=6 r4=3000 @3000=12345678'9ABCDEF0", "r2=12345678'9ABCDEF0 cc=1"},
      {".insn rre,0xb2500000,3,4", "", "pgm=6"},
      {"csp 2,4", "r4=10000", "pgm=5"},
  });
}

// Real addresses pass through the prefix but not through DAT or the PSW key.
TEST(S390StorageControl, AccessUsingRealAddresses) {
  const std::string dat = identity_tables() + " c1=8000 mask=04200001'80000000";
  expect_cases({
      {"lura 1,2; lurag 3,4",
       "r2=3000 r4=3008 @3000=11223344'00000000'55667788'99AABBCC r1=FFFFFFFF'00000000",
       "r1=FFFFFFFF'11223344 r3=55667788'99AABBCC"},
      {"stura 1,2; sturg 3,4", "r1=AAAAAAAA'11223344 r2=3000 r3=5566778899AABBCC r4=3008",
       "@3000=11223344'00000000'55667788'99AABBCC"},
      // Page 5 is invalid to DAT, and the frame's key is not the PSW's.
      {"lura 1,2", dat + " r2=5000 k5000=38 @5000=12345678", "r1=12345678"},
      {"lura 1,2", "px=6000 r2=1000 @7000=0000ABCD", "r1=ABCD"},
      {"lura 1,2", "r2=3002", "pgm=6"},
      {"sturg 1,2", "r2=10000", "pgm=5"},
      {"stura 1,2", "r2=100 c0=10000000", "pgm=4"},
  });
}

TEST(S390StorageControl, Prefix) {
  expect_cases({
      // The store goes to real 808, which is absolute 6808 now.
      {"spx 0x800; stpx 0x808", "@800=00006123", "px=6000 @6808=00006000"},
      {"spx 0x800", "@800=00010000", "pgm=5 px=0"},
      {"spx 0x802", "", "pgm=6"},
  });
}

TEST(S390StorageControl, LoadRealAddress) {
  const std::string tables = identity_tables() + " c1=8000";
  const std::string mode31 = tables + " mask=00000000'80000000";
  expect_cases({
      {"lrag 1,0x1234", tables, "r1=1234 cc=0"},
      {"lrag 1,0x5008", tables, "r1=9028 cc=2"},
      {"lrag 1,0(2)", tables + " r2=100000", "r1=8008 cc=1"},
      // An ASCE of the segment-table type covers 2 GiB.
      {"lrag 1,0(2)", tables + " r1=AAAAAAAA'00000000 r2=80000000", "r1=AAAAAAAA'80000038 cc=3"},
      {"lra 1,0x234(2)", mode31 + " r1=AAAAAAAA'00000000 r2=1000", "r1=AAAAAAAA'00001234 cc=0"},
      {"lray 1,0x1234", tables + " r1=AAAAAAAA'00000000", "r1=1234 cc=0"},
      {"lrag 1,0x1000(2)", tables + " r2=FFFFFFFF'FFFFF000", "r1=0 cc=0"},
  });
}

TEST(S390StorageControl, TestProtection) {
  expect_cases({
      {"tprot 0(3),0x10", "r3=3000 k3000=10", "cc=0"},
      {"tprot 0(3),0x10", "r3=3000 k3000=20", "cc=1"},
      {"tprot 0(3),0x10", "r3=3000 k3000=28", "cc=2"},
      {"tprot 0(3),0", "r3=3000 k3000=28", "cc=0"},
      {"tprot 0(1),0", "r1=10000", "pgm=5"},
  });
  const std::string dat = identity_tables() + " c1=8000 mask=04000001'80000000";
  expect_cases({
      {"tprot 0(3),0", dat + " r3=3000", "cc=0"},
      {"tprot 0(3),0", dat + " r3=5000", "cc=3"},
  });
}

// The invalidated entry's bit is set in the table, and translation no longer finds the page.
TEST(S390StorageControl, InvalidatesTableEntries) {
  const std::string tables = identity_tables() + " c1=8000";
  expect_cases({
      {"ipte 1,2; lrag 3,0(2)", tables + " r1=9000 r2=3000",
       "@9018=00000000'00003400 r3=9018 cc=2"},
      {"idte 1,0,2; lrag 3,0x1000", tables + " r1=8000 r2=0",
       "@8000=00000000'00009020 r3=8000 cc=1"},
      // Clearing by ASCE invalidates nothing.
      {"idte 1,0,2; lrag 3,0x1000", tables + " r1=8000 r2=800",
       "@8000=00000000'00009000 cc=0 r3=1000"},
      {"ptlb", "", ""},
  });
}

// The range form of IPTE: R3 counts the entries after the first, to the page table's end; the page
// index in R2 and the count follow, the rest of both registers stays. The purge drops the range
// from this processor's TLB, with or without the local-clearing control, and keeps the next page.
TEST(S390StorageControl, InvalidatesRangesOfPageEntries) {
  const std::string dat = identity_tables() + " c1=8000 mask=04000001'80000000";
  expect_cases({
      {"lg 4,0x4000; ipte 1,2,3; lg 4,0x6000; lg 4,0x4000",
       dat + " r1=9000 r2=3000 r3=2 @6000=00000000'12345678",
       "@9018=00000000'00003400'00000000'00004400 r2=6000 r3=FF r4=12345678 pgm=11 teid=4000"},
      {"lg 4,0x3000; ipte 1,2,3,1; lg 4,0x3000", dat + " r1=9000 r2=3000 r3=FFFFFFFF'FFFFFF00",
       "@9018=00000000'00003400 r2=4000 r3=FFFFFFFF'FFFFFFFF pgm=11 teid=3000"},
      {"lg 4,0x4000; ipte 1,2,0,1; lg 4,0x4000", dat + " r0=5 r1=9000 r2=4000",
       "@9020=00000000'00004400 pgm=11 teid=4000"},
      // Two entries left in the table: the count keeps what was not done.
      {"ipte 1,2,3", dat + " r1=9000 r2=AAAA'BBBFE123 r3=5",
       "@97F0=00000000'00000400'00000000'00000400 r2=AAAA'BBB00123 r3=3"},
      {"ipte 1,2,3", dat + " r1=9000 r2=12345ABC r3=0",
       "@9228=00000000'00000400 r2=12346ABC r3=FF"},
  });
}

// IDTE with the local-clearing control still clears this processor's TLB, for a range and by ASCE.
TEST(S390StorageControl, ClearsLocally) {
  const std::string dat = identity_tables() + " c1=8000 mask=04000001'80000000";
  expect_cases({
      {"lg 4,0(5); idte 1,0,2,1; lg 4,0(5)",
       dat + " @8008=00000000'00009000 r1=8000 r2=100000 r5=103000 @3000=00000000'00000001",
       "@8008=00000000'00009020 r4=1 pgm=10 teid=103000"},
      // Page 3's entry changes without a purge; clearing by ASCE drops its translation.
      {"lg 4,0x3000; stg 6,0x9018; idte 0,3,2,1; lg 4,0x3000",
       dat + " r2=800 r3=8000 r6=4000 @3000=00000000'00000001 @4000=00000000'00000002",
       "@9018=00000000'00004000 r4=2"},
  });
}

// An IDTE that meets the end of storage partway has invalidated the entries before it, whose
// translations must be gone when the addressing exception is taken.
TEST(S390StorageControl, AnInvalidationStoppedPartwayPurgesWhatItDid) {
  constexpr uint64_t kSegmentTable = 0xF000;  // its entries from 512 on lie beyond storage
  constexpr uint64_t kPageTable = 0x9000;
  constexpr uint64_t kVirtual = uint64_t{511} << 20 | 0x3000;
  for (const MachineOptions& way : kEveryWay) {
    SCOPED_TRACE(testing::Message() << way);
    MachineOptions options = way;
    options.storage_size = 0x10000;
    TestMachine machine(options);
    for (uint64_t segment = 1; segment < 511; ++segment) {
      machine.set<uint64_t>(kSegmentTable + 8 * segment, 0x20);
    }
    machine.set<uint64_t>(kSegmentTable, kPageTable);
    machine.set<uint64_t>(kSegmentTable + 8 * 511, kPageTable);
    for (uint64_t page = 0; page < 16; ++page) {
      machine.set<uint64_t>(kPageTable + 8 * page, page << 12);
    }
    machine.set<uint64_t>(0x3000, 0x1122334455667788);
    machine.env.cregs[1] = kSegmentTable | 3;
    ASSERT_EQ(machine.set_mask(TestMachine::kInitialMask | kPswDat), ProgramCode::kNone);
    machine.env.gpr[1] = kSegmentTable;
    machine.env.gpr[2] = kVirtual | 1;  // entries 511 and 512
    machine.env.gpr[5] = kVirtual;

    machine.load("lg 4,0(5)");
    ASSERT_EQ(machine.run(), ProgramCode::kNone);
    ASSERT_EQ(machine.env.gpr[4], 0x1122334455667788u);
    machine.load("idte 1,0,2", 0x2100);
    EXPECT_EQ(machine.run(), ProgramCode::kAddressing);
    EXPECT_EQ(machine.get<uint64_t>(kSegmentTable + 8 * 511), kPageTable | 0x20);
    machine.load("lg 4,0(5)", 0x2200);
    EXPECT_EQ(machine.run(), ProgramCode::kSegmentTranslation);
  }
}

}  // namespace
}  // namespace tormel::engine::s390x
