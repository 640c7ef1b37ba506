/*
 * Runs short assembler programs on a test machine and checks keys, registers, condition codes and
 * program interruptions. Most cases give a source, the state before and the state expected after;
 * the last test instead counts how often the DAT generation moves.
 */
#include <gtest/gtest.h>

#include "engine/target/s370x/testing/instruction_case.h"

namespace tormel::engine::s370x {
namespace {

TEST(StorageControl, SetsAndInsertsKeys) {
  expect_cases({
      {"ssk 1,2", "r1=FFFFFF97 r2=FF001FF0", "k1000=00 k1800=96"},
      {"ssk 1,2", "r2=1004", "pgm=6"},
      {"isk 1,2", "r2=100000", "pgm=5"},
      {"isk 1,2", "r1=FFFFFFFF r2=1800 k1800=96", "r1=FFFFFF90"},
      {"isk 1,2", "r2=1800 k1800=96 psw=00080000'00000200", "r1=96"},
      {"rrb 0(2)", "r2=1801 k1800=16", "cc=3 k1800=12"},
      {"rrb 0(2)", "r2=1800 k1800=02", "cc=1 k1800=02"},
      {"rrb 0(2)", "r2=100000", "pgm=5"},
  });
}

TEST(StorageControl, KeyChangesReachCachedPages) {
  // The first access caches the page and the repeat after the key change must notice it. In the
  // second case ssk clears the key, so the 06 at the end can come only from the second store.
  expect_cases({
      {"l 1,0(2); rrb 0(2); l 1,0(2)", "r2=1000", "cc=2 k1000=04"},
      {"st 1,0(2); ssk 1,2; st 1,0(2)", "r2=1000", "k1000=06"},
      {"spka 0x10; l 1,0(2); ssk 3,2; l 1,0(2)", "r2=1000 r3=28", "pgm=4 ia=20A"},
  });
}

TEST(StorageControl, SetsThePrefix) {
  expect_cases({
      // Real page 0 moves away under the program, which goes on in its copy.
      {"l 1,0x804; spx 0x800; svc 1",
       "@800=FF003FFF'00000001 @3804=00000002 r5=3000 @3208=58100804'58205804'B2110810'0834'0A00 "
       "r3=F0",
       "r1=2 r2=1 @3810=00003000 k3000=F4"},
      {"spx 0x800", "@800=00100000", "pgm=5"},
      {"spx 0x802", "", "pgm=6"},
  });
}

TEST(StorageControl, OnlyRealChangesRaiseTheDatGeneration) {
  const std::pair<const char*, uint64_t> kCases[] = {
      {"ssk 1,2; ssk 1,2", 1},
      {"rrb 0(2)", 0},
      {"spx 0x800", 0},
      {"ptlb", 1},
      {"stctl 0,15,0x800; lctl 0,15,0x800; lctl 2,15,0x900", 0},
      {"st 1,0x800; lctl 1,1,0x800", 1},
      {"mvi 0x800,0x10; lctl 0,0,0x800; mvi 0x801,0x80; lctl 0,0,0x800", 2},
  };
  // With r1=30 the first ssk changes the key and the second finds it already set, hence one bump
  // for two instructions.
  for (const auto& [source, bumps] : kCases) {
    TestMachine machine;
    set_state(machine, "r1=30 r2=1000");
    EXPECT_EQ(machine.run(source), ProgramCode::kNone) << source;
    // Bumps are counted in the upper 32 bits of dat_generation; the lower half must stay zero.
    EXPECT_EQ(machine.env.dat_generation, bumps << 32) << source;
  }
}

}  // namespace
}  // namespace tormel::engine::s370x
