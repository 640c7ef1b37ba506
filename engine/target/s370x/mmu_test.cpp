/*
 * Runs short instruction sequences on a machine set up from text and compares the state or the
 * program interruption they end with. A case gives the program, the starting state and the
 * expected outcome; programs start at 0x200, and `ia` is the address of the interrupted
 * instruction. The last test calls the translation functions directly to look into the cache.
 */
#include "engine/target/s370x/mmu.h"

#include <gtest/gtest.h>

#include "engine/target/s370x/testing/instruction_case.h"

namespace tormel::engine::s370x {
namespace {

// Segment 0 has pages 0 and 1 at real 0 and 0x5000, page 2 invalid and page 3 beyond storage.
// Segment 1 is invalid, and the page table of segment 2 lies beyond storage.
const std::string kTables =
    "c0=800000 c1=2000 @2000=30002100'00000001'00F00000 @2100=0000'0050'0068'F000 ";
// Turns DAT on with key 0. The program lies in virtual page 0, which maps to real page 0, so it
// can switch DAT off and run on at the same address.
const std::string kDatOn = kTables + "psw=04080000'00000200 ";

// For an invalid entry the result is the entry's address: 0x2000 + 4 * 1 for segment 1, 0x2100 + 2
// * 2 for page 2. Page 3 yields 0xF00000 although no storage is there, because the walk does not
// check the final page.
TEST(Mmu, LoadRealAddressReportsEachOutcomeOfTheWalk) {
  // Length 1 gives the page table 32 entries: page 31 has its entry at 0x2100 + 62 = 0x213E, and
  // page 32 exceeds the length. Segment 15 has its entry at 0x2000 + 60 = 0x203C.
  const std::string megabyte =
      kTables + "c0=900000 @2000=10002100 @213E=0770 @203C=00002108 @2108=0050 ";
  expect_cases({
      {"lra 1,0x234(2)", kTables + "r1=FFFFFFFF r2=FF001000 cc=3", "r1=5234 cc=0"},
      {"lra 1,0(2)", kTables + "r2=10000", "r1=2004 cc=1"},
      {"lra 1,0(2)", kTables + "r2=2000", "r1=2104 cc=2"},
      {"lra 1,0(2)", kTables + "r2=3000", "r1=F00000"},
      {"lra 1,0(2)", kTables + "r2=4000", "cc=3"},
      {"lra 1,0(2)", kTables + "r2=100000", "cc=3"},
      {"lra 1,0(2)", kTables + "r2=100000 c1=01002000 @2040=00002108 @2108=0050", "r1=5000"},
      {"lra 1,0(2)", kTables + "r2=20000", "pgm=5"},
      {"lra 1,0", kTables + "c1=F00000", "pgm=5"},
      {"lra 1,0", kTables + "c0=400000", "pgm=12"},
      {"lra 1,0", kTables + "c0=880000", "pgm=12"},
      {"lra 1,1(2)", megabyte + "r2=1F000", "r1=77001"},
      {"lra 1,0(2)", megabyte + "r2=20000", "cc=3"},
      {"lra 1,0(2)", megabyte + "r2=F00000", "r1=5000"},
  });
}

// The load at 0xFFE takes two bytes from real 0xFFE and two from 0x5000, and the move splits the
// same way. Real 0x1000 must stay untouched.
TEST(Mmu, TranslatesOperandsPageByPage) {
  expect_cases({
      {"l 1,0xFFE; mvc 0xFFF(2),0x800", kDatOn + "@FFE=1122 @5000=3344 @800=AABB",
       "r1=11223344 @FFE=11AA @5000=BB44 @1000=00"},
      {"l 1,0(2)", kDatOn + "r2=3000", "pgm=5"},
      {"l 1,0(2)", kDatOn + "r2=4000", "pgm=11"},
      {"l 1,0(2)", kDatOn + "r2=100000", "pgm=10"},
      {"lm 3,6,0xFF8(2)", kDatOn + "r2=1000 @5FF8=00000001", "pgm=11"},
      // A page-translation exception nullifies: nothing is stored in the page at hand either.
      {"stm 2,5,0xFFC(2)", kDatOn + "r2=1000", "pgm=11"},
      // The same address with DAT on and off.
      {"l 1,0(2); stnsm 0x800,0; l 3,0(2)", kDatOn + "r2=1000 @1000=00000001 @5000=00000005",
       "r1=5 r3=1 @800=04"},
      {"l 1,0(2); lctl 1,1,0x800; l 3,0(2)",
       kDatOn + "r2=1000 @800=00002040 @2040=10002200 @2202=0060 @5003=05 @6003=06", "r1=5 r3=6"},
  });
}

// After SPX, virtual 0x1804 is still real 0x5804, but prefixing turns that into absolute 0x804,
// which holds 1. The next instruction likewise comes from absolute 0x5208.
TEST(Mmu, ANewPrefixReachesEveryVirtualAliasOfItsPage) {
  // Virtual page 1 is real page 0x5000, which becomes the prefix area. The tables and the program
  // are found in both.
  expect_cases({{"l 1,0x804(2); spx 0x800",
                 kDatOn + "r2=1000 @800=00005000'00000001 @5804=00000005 @5208=58302804'0A00",
                 "r1=5 r3=1"}});
}

// 0x1FF is the last protected byte and 0x200 the first free one. The last case turns protection on
// after a store has succeeded at the same address, so a translation cached by then must not let
// the second store through.
TEST(Mmu, ProtectsLowAddresses) {
  const std::string on = "c0=10000000 r1=FFFFFFFF ";
  expect_cases({
      {"st 1,0x800; l 2,0x1F8; st 1,0x1F8", on, "pgm=4 ia=208 @800=FFFFFFFF"},
      {"stc 1,0x1FF", on, "pgm=4"},
      {"stc 1,0x200; st 1,0(2)", on + "r2=1000", "@200=FF @1000=FFFFFFFF"},
      {"st 1,0(2); st 1,0", kDatOn + "c0=10800000 r2=1000 @2102=0000", "pgm=4 ia=204"},
      {"st 1,0x100; lctl 0,0,0x800; st 1,0x100", "@800=10000000", "pgm=4 ia=208"},
  });
}

// In these storage keys 8 is fetch protection, 4 reference and 2 change, so 18 becomes 1E after a
// load and a store. Both halves of the page are marked though only the first is accessed. A
// refused load leaves 28 as it was.
TEST(Mmu, ProtectsByKey) {
  const std::string key1 = "psw=00100000'00000200 r2=1000 ";
  expect_cases({
      {"l 1,0(2); st 1,0(2)", key1 + "k1000=20 k1800=20", "pgm=4 ia=204 k1000=24"},
      {"l 1,0(2)", key1 + "k1000=28", "pgm=4 k1000=28"},
      {"l 1,0(2); st 1,0(2)", key1 + "k1000=18 k1800=18", "k1000=1E k1800=1E"},
      {"l 1,0(2); st 1,0(2)", "r2=1000 k1000=28 k1800=38", "k1000=2E k1800=3E"},
      {"l 1,0(2)", "r2=1000", "k1000=04 k1800=04"},
      {"st 1,0(2)", kDatOn + "psw=04180000'00000200 r2=1000 k1000=10 k5000=20", "pgm=4"},
  });
}

// The first access is allowed, and caching it must not open the other half. The load at 0x17FE
// spans both halves, so checking its first byte alone would not do.
TEST(Mmu, TheHalvesOfAPageAreProtectedApart) {
  const std::string page = "psw=00100000'00000200 r2=1000 k1000=16 ";
  expect_cases({
      {"l 1,0(2); l 1,0x800(2)", page + "k1800=2E", "pgm=4 ia=204"},
      {"l 1,0(2); l 1,0x7FE(2)", page + "k1800=2E", "pgm=4 ia=204"},
      {"l 1,0(2); st 1,0(2); st 1,0x800(2)", page + "k1800=26", "pgm=4 ia=208"},
      {"l 1,0x800(2); l 1,0(2)", page + "k1000=2E k1800=26", "pgm=4 ia=204"},
      // The program runs on into the protected half.
      {"b 0x7FC(2)", page + "k1800=2E @17FC=18121832'1842", "r1=1000 r3=1000 pgm=4 ia=1800"},
  });
}

// Storage key 3E is key 3 with fetch protection: key 5 may neither read nor run what key 3 has
// cached, even with key 0 in between.
TEST(Mmu, AnotherKeyDoesNotInheritWhatWasCached) {
  const std::string page = "r2=1000 k1000=3E k1800=3E @1000=07FE ";
  expect_cases({
      {"spka 0x30; l 1,4(2); spka 0x50; l 1,4(2)", page, "pgm=4 ia=20C"},
      {"spka 0x30; l 1,4(2); spka 0; spka 0x50; l 1,4(2)", page, "pgm=4 ia=210"},
      // The subroutine's block is decoded and chained to under key 3.
      {"la 3,3; spka 0x30; call: basr 14,2; bct 3,call; spka 0x50; la 3,1; bct 4,call",
       page + "r4=2", "r3=1 r4=1 r14=20A pgm=4 ia=1000"},
  });
}

TEST(Mmu, GoingThroughKeyZeroKeepsTheKeyedTranslations) {
  TestMachine machine;
  set_state(machine, "psw=00300000'00000200");
  EXPECT_EQ(s370_cpu_mmu_index(machine.env), MmuIndex::kRealKeyed);
  s390_cpu_tlb_fill(machine.env, 0x1000, Access::kLoad);
  set_state(machine, "psw=00000000'00000200");
  // Key 0 selects the `kReal` set, which has no entry for this page. The one filled under key 3
  // stays in `kRealKeyed`.
  EXPECT_EQ(machine.env.tlb.find_for_read(0x1000, 1), nullptr);
  set_state(machine, "psw=00300000'00000200");
  EXPECT_NE(machine.env.tlb.find_for_read(0x1000, 1), nullptr);
}

}  // namespace
}  // namespace tormel::engine::s370x
