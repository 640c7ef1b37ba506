// Translation through tables, conversion between the Unicode encodings and SEARCH STRING UNICODE,
// whose operands follow the addressing mode.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/target/s370x/testing/unicode_oracle.h"
#include "engine/target/s390x/testing/instruction_case.h"
#include "engine/target/s390x/testing/test_machine.h"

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

// TRTE and TRTRE: R1 and R1 + 1 the operand, general register 1 the table; the first nonzero
// function code goes into the right of R2, with R1 and R1 + 1 left at the character that chose it.
// M3 makes the arguments (8) or the function codes (4) two bytes, and with two-byte arguments
// gives those above 255 a zero function code (2).
TEST(S390Translation, TestsThroughTables) {
  const std::string table = "r1=900 r4=FFFFFFFF'FFFFFFFF";
  expect_cases({
      {"trte 2,4", table + " r2=800 r3=4 @800=01020304 @903=7E",
       "r2=802 r3=2 r4=FFFFFFFF'FFFFFF7E cc=1"},
      {"trte 2,4", table + " r2=800 r3=3 @800=010203 @904=7E cc=3", "r2=803 r3=0 cc=0"},
      {"trte 2,4", table + " r2=800 r3=0 @900=FF cc=3", "cc=0"},
      // The first character's function code leaves R1 and R1 + 1 as they were.
      {"trte 2,4", table + " r2=800 r3=2 @900=5A", "r4=FFFFFFFF'FFFFFF5A cc=1"},
      {"trte 2,4,4", table + " r2=800 r3=2 @800=0102 @902=00 @904=ABCD",
       "r2=801 r3=1 r4=FFFFFFFF'FFFFABCD cc=1"},
      {"trte 2,4,8", table + " r2=800 r3=4 @800=00010002 @902=55",
       "r2=802 r3=2 r4=FFFFFFFF'FFFFFF55 cc=1"},
      {"trte 2,4,10", table + " r2=800 r3=4 @800=01010002 @902=55 @A01=66",
       "r2=802 r3=2 r4=FFFFFFFF'FFFFFF55 cc=1"},
      {"trte 2,4,8", table + " r2=800 r3=4 @800=01010002 @902=55 @A01=66",
       "r4=FFFFFFFF'FFFFFF66 cc=1"},
      {"trte 2,4,12", table + " r2=800 r3=2 @800=0101 @B02=1234", "r4=FFFFFFFF'FFFF1234 cc=1"},
      // The L bit means nothing to one-byte arguments.
      {"trte 2,4,2", table + " r2=800 r3=1 @800=01 @901=99", "r4=FFFFFFFF'FFFFFF99 cc=1"},
      {"trtre 2,4", table + " r2=803 r3=4 @800=03020100 @903=7E",
       "r2=800 r3=1 r4=FFFFFFFF'FFFFFF7E cc=1"},
      {"trtre 2,4", table + " r2=803 r3=4 @800=03020100", "r2=7FF r3=0 cc=0"},
      {"trtre 2,4,8", table + " r2=802 r3=4 @800=00020001 @902=55",
       "r2=800 r3=2 r4=FFFFFFFF'FFFFFF55 cc=1"},
      // Two-byte arguments make a whole operand; R1 is even.
      {"trte 2,4,8", "r3=3", "pgm=6"},
      {"trtre 2,4,10", "r3=1", "pgm=6"},
      {".insn rrf,0xB9BF0000,3,4,0,0", "", "pgm=6"},  // TRTE 3,4
      {".insn rrf,0xB9BD0000,3,4,0,0", "", "pgm=6"},  // TRTRE 3,4
  });
}

// Below the 64-bit mode the length is the right word and the address the mode's bits of it; a
// part of a long operand is done before condition code 3, and branching back completes it.
TEST(S390Translation, TestsFollowTheAddressingModeAndResume) {
  expect_cases(
      {
          {"sam31; trte 2,4",
           "r1=FFFFFFFF'00000900 r2=FFFFFFFF'80000800 r3=EEEEEEEE'00000002 r4=0 @800=0001 "
           "@901=22",
           "r2=FFFFFFFF'00000801 r3=EEEEEEEE'00000001 r4=22 cc=1"},
          {"sam31; trte 2,4", "r1=900 r2=4000 r3=1'00000000 cc=3", "cc=0"},
          {"trte 2,4", "r1=900 r2=4000 r3=1'00000000", "r2=5000 r3=FFFFF000 cc=3"},
          {"0: trte 2,4; jo 0b", "r1=900 r2=4000 r3=3000 @6FFF=01 @901=AB",
           "r2=6FFF r3=1 r4=AB cc=1"},
          {"0: trtre 2,4,8; jo 0b", "r1=900 r2=7FFE r3=8000 @4000=0001 @901=AB",
           "r2=4000 r3=4002 r4=AB cc=1"},
          // An access exception keeps what was tested before it.
          {"trte 2,4", "r1=900 r2=FFFE r3=4", "r2=10000 r3=2 pgm=5"},
      },
      0x10000);
}

// A conversion ends with the source (cc 0), with a target too short for the next character
// (cc 1) or at an invalid character (cc 2); either operand ends only at a whole character.
TEST(S390Unicode, StopsAtWholeCharacters) {
  expect_cases({
      {"cu14 2,4", "r2=800 r3=8 r4=900 r5=3 @900=41E282 cc=3",
       "@800=00000041 r2=804 r3=4 r4=901 r5=2 cc=0"},
      {"cu14 2,4", "r2=800 r3=3 r4=900 r5=1 @900=41", "cc=1"},
      {"cu12 2,4", "r2=800 r3=8 r4=900 r5=3 @900=41E282 cc=3",
       "@800=0041 r2=802 r3=6 r4=901 r5=2 cc=0"},
      // A character beyond the basic plane takes two surrogates, which must both fit.
      {"cu12 2,4", "r2=800 r3=3 r4=900 r5=4 @900=F09F9880", "cc=1"},
      {"cu12 2,4", "r2=800 r3=4 r4=900 r5=4 @900=F09F9880",
       "@800=D83DDE00 r2=804 r3=0 r4=904 r5=0 cc=0"},
      {"cu21 2,4", "r2=800 r3=8 r4=900 r5=6 @900=0041'20AC'00E9",
       "@800=41E282ACC3A9 r2=806 r3=2 r4=906 r5=0 cc=0"},
      {"cu21 2,4", "r2=800 r3=2 r4=900 r5=2 @900=20AC", "cc=1"},
      {"cu24 2,4", "r2=800 r3=8 r4=900 r5=3 @900=D83DDE cc=3", "cc=0"},
      {"cu24 2,4", "r2=800 r3=8 r4=900 r5=6 @900=0041D83DDE00",
       "@800=000000410001F600 r2=808 r3=0 r4=906 r5=0 cc=0"},
      {"cu41 2,4", "r2=800 r3=2 r4=900 r5=4 @900=000020AC", "cc=1"},
      {"cu41 2,4", "r2=800 r3=8 r4=900 r5=8 @900=000020AC'0001F600",
       "@800=E282ACF09F9880 r2=807 r3=1 r4=908 r5=0 cc=0"},
      {"cu42 2,4", "r2=800 r3=8 r4=900 r5=8 @900=00000041'0010FFFF",
       "@800=0041DBFFDFFF r2=806 r3=2 r4=908 r5=0 cc=0"},
      // Without the well-formedness check these pass.
      {"cu14 2,4", "r2=800 r3=4 r4=900 r5=2 @900=C101", "@800=00000041 r2=804 r3=0 r4=902 r5=0"},
      {"cu24 2,4", "r2=800 r3=4 r4=900 r5=4 @900=D8000041",
       "@800=00010041 r2=804 r3=0 r4=904 r5=0"},
      {"cu12 2,4", "r2=800 r3=4 r4=900 r5=2 @900=C101", "@800=0041 r2=802 r3=2 r4=902 r5=0"},
      {"cu21 2,4", "r2=800 r3=4 r4=900 r5=4 @900=D8000041",
       "@800=F0908181 r2=804 r3=0 r4=904 r5=0"},
      // The pairs are even.
      {".insn rrf,0xB9B00000,3,4,0,0", "", "pgm=6"},  // CU14 3,4
      {".insn rre,0xB9B20000,2,5", "", "pgm=6"},      // CU41 2,5
      {".insn rrf,0xB2A70000,3,4,0,0", "", "pgm=6"},  // CU12 3,4
  });
}

TEST(S390Unicode, RejectsInvalidCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"cu12 2,4", "80"},       {"cu12 2,4,1", "C181"},     {"cu12 2,4,1", "C241"},
      {"cu12 2,4,1", "EDA080"}, {"cu21 2,4,1", "D8000041"}, {"cu21 2,4,1", "D83DD83D"},
      {"cu14 2,4", "F8"},       {"cu14 2,4,1", "C181"},     {"cu14 2,4,1", "E09FBF"},
      {"cu14 2,4,1", "EDA080"}, {"cu14 2,4,1", "F08FBFBF"}, {"cu14 2,4,1", "F4908080"},
      {"cu24 2,4,1", "D8000041"}, {"cu41 2,4", "00110000"}, {"cu42 2,4", "0000D800"}};
  for (const auto& [source, text] : cases) {
    expect_cases({{source, fmt::format("r2=800 r3=8 r4=900 r5=4 @900={}", text), "cc=2"}});
  }
}

// Below the 64-bit mode the lengths are the right words and the left words stay.
TEST(S390Unicode, OperandsFollowTheAddressingMode) {
  expect_cases(
      {
          {"sam31; cu41 2,4",
           "r2=FFFFFFFF'00000800 r3=AAAAAAAA'00000008 r4=BBBBBBBB'80000900 "
           "r5=CCCCCCCC'00000004 @900=000020AC",
           "@800=E282AC r2=FFFFFFFF'00000803 r3=AAAAAAAA'00000005 r4=BBBBBBBB'00000904 "
           "r5=CCCCCCCC'00000000 cc=0"},
          {"cu14 2,4",
           "mask=0 r2=AAAAAAAA'FF000800 r3=4 r4=CCCCCCCC'FF000900 r5=1 @900=41",
           "@800=00000041 r2=AAAAAAAA'00000804 r3=0 r4=CCCCCCCC'00000901 r5=0 cc=0"},
          // Lengths of 2**32 are nothing below the 64-bit mode...
          {"sam31; cu41 2,4", "r2=4000 r3=1'00000000 r4=8000 r5=1'00000000 cc=3", "cc=0"},
          // ... and 4 GiB in it, of which a part is done before condition code 3.
          {"cu41 2,4", "r2=4000 r3=1'00000000 r4=8000 r5=1'00000000",
           "r2=5000 r3=FFFFF000 r4=C000 r5=FFFFC000 cc=3"},
      },
      0x10000);
}

TEST(S390Unicode, ResumesWhereItStopped) {
  expect_cases(
      {
          {"0: cu42 2,4; jo 0b", "r2=4000 r3=3000 r4=8000 r5=6000 @8000=00000041 @DFFC=00000042",
           "@4000=0041 @6FFE=0042 r2=7000 r3=0 r4=E000 r5=0 cc=0"},
          // An access exception keeps what was converted before it.
          {"cu41 2,4", "r2=1FFFE r3=8 r4=900 r5=C @900=00000041'00000042'00000043",
           "@1FFFE=4142 r2=20000 r3=6 r4=908 r5=4 pgm=5"},
      },
      0x20000);
}

// R1 ends the search, from R2 on, for the character in general register 0.
TEST(S390Unicode, SearchesForACharacter) {
  expect_cases({
      {"srstu 2,4", "r0=4142 r2=805 r4=800 @800=004142004142", "r2=804 cc=1"},
      {"srstu 2,4", "r0=4142 r2=804 r4=800 @800=004142004142", "cc=2"},
      {"sam31; srstu 2,4", "r0=4142 r2=FFFFFFFF'00000806 r4=EEEEEEEE'00000800 @804=4142",
       "r2=FFFFFFFF'00000804 cc=1"},
      {"0: srstu 2,4; jo 0b", "r0=7 r2=8000 r4=1000 @6000=0007", "r2=6000 r4=5000 cc=1"},
      {"srstu 2,4", "r0=10000", "pgm=6"},
  });
}

TEST(S390Unicode, AgreesWithIconv) {
  s370x::expect_conversions_agree_with_iconv<TestMachine>(kEveryWay);
}

}  // namespace
}  // namespace tormel::engine::s390x
