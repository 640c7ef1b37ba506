// Translation through tables, whose operands follow the addressing mode.

#include <gtest/gtest.h>

#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

// R1 + 1 holds the source length; general register 1 the table, general register 0 the test
// character, which the rightmost bit of M3 turns off.
TEST(S390Translation, TranslatesThroughTables) {
  expect_cases({
      // The table lies on a doubleword boundary; the test character stops, untranslated.
      {"troo 2,4", "r0=BB r1=A07 r2=800 r3=2 r4=900 @900=0102 @A01=AABB",
       "@800=AA r2=801 r3=1 r4=901 cc=1"},
      {"troo 2,4,1", "r0=BB r1=A00 r2=800 r3=2 r4=900 @900=0102 @A01=AABB cc=3",
       "@800=AABB r2=802 r3=0 r4=902 cc=0"},
      {"trot 2,4", "r1=A00 r2=800 r3=1 r4=900 @900=02 @A04=AABB", "@800=AABB r2=802 r3=0 r4=901"},
      {"trto 2,4", "r1=1000 r2=800 r3=2 r4=900 @900=0102 @1102=AA", "@800=AA r2=801 r3=0 r4=902"},
      {"trtt 2,4", "r1=1000 r2=800 r3=2 r4=900 @900=0102 @1204=AABB",
       "@800=AABB r2=802 r3=0 r4=902"},
      // Only the rightmost byte or halfword of general register 0 is the test character.
      {"trtt 2,4", "r0=FFFFFFFF'FFFFAABB r1=1000 r2=800 r3=2 r4=900 @900=0102 @1204=AABB",
       "r2=800 r3=2 r4=900 cc=1"},
      {"troo 2,4", "r0=FFFFFFFF'FFFFFFAA r1=A00 r2=800 r3=1 r4=900 @900=01 @A01=AA",
       "r2=800 r3=1 r4=900 cc=1"},
      // Nothing left to translate.
      {"trto 2,4", "r1=1000 r2=800 r3=0 r4=900 cc=2", "cc=0"},
      // A source of two-byte characters has an even length; R1 is even.
      {"trtt 2,4", "r3=1", "pgm=6"},
      {"trto 2,4", "r3=3", "pgm=6"},
      {".insn rrf,0xB9930000,3,4,0,0", "", "pgm=6"},  // TROO 3,4
  });
}

// Below the 64-bit mode the lengths are the right words, the addresses the mode's bits of them,
// and the left words stay; in the 64-bit mode both are whole registers.
TEST(S390Translation, OperandsFollowTheAddressingMode) {
  expect_cases(
      {
          {"sam31; troo 2,4",
           "r1=FFFFFFFF'00000A00 r2=FFFFFFFF'00000800 r3=FFFFFFFF'00000001 "
           "r4=EEEEEEEE'80000900 @900=01 @A01=AA",
           "@800=AA r2=FFFFFFFF'00000801 r3=FFFFFFFF'00000000 r4=EEEEEEEE'00000901 cc=0"},
          {"trot 2,4",
           "mask=0 r1=A00 r2=AAAAAAAA'FF000800 r3=BBBBBBBB'00000001 r4=CCCCCCCC'FF000900 "
           "@900=02 @A04=AABB",
           "@800=AABB r2=AAAAAAAA'00000802 r3=BBBBBBBB'00000000 r4=CCCCCCCC'00000901 cc=0"},
          // A length of 2**32 is nothing below the 64-bit mode...
          {"sam31; troo 2,4,1", "r1=A00 r2=4000 r3=1'00000000 r4=5000 cc=3", "cc=0"},
          // ... and 4 GiB in it, of which a part is done before condition code 3.
          {"troo 2,4,1", "r1=A00 r2=4000 r3=1'00000000 r4=5000 @5000=01 @A01=AA",
           "@4000=AA r2=5000 r3=FFFFF000 r4=6000 cc=3"},
      },
      0x10000);
}

TEST(S390Translation, ResumesWhereItStopped) {
  expect_cases(
      {
          // Branching back after condition code 3 completes the translation.
          {"0: trot 2,4,1; jo 0b", "r1=A00 r2=10000 r3=3000 r4=4000 @4000=01 @6FFF=01 @A02=ABCD",
           "@10000=ABCD @15FFE=ABCD r2=16000 r3=0 r4=7000 cc=0"},
          // An access exception keeps what was translated before it.
          {"trot 2,4,1", "r1=A00 r2=1FFFE r3=3 r4=900 @900=010101 @A02=ABCD",
           "@1FFFE=ABCD r2=20000 r3=2 r4=901 pgm=5"},
      },
      0x20000);
}

}  // namespace
}  // namespace tormel::engine::s390x
