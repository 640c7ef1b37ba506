// The long-operand instructions on two-byte characters, COMPARE UNTIL SUBSTRING EQUAL and MOVE
// INVERSE.

#include <gtest/gtest.h>

#include <string>

#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

// The padding character is the second-operand address; the lengths are bytes and must be even.
TEST(S390LongString, MoveLongUnicode) {
  expect_cases(
      {
          {"mvclu 2,4,0x20", "r2=3000 r3=8 r4=3100 r5=4 @3100=00410042",
           "@3000=0041004200200020 r2=3008 r3=0 r4=3104 r5=0 cc=2"},
          {"mvclu 2,4,0x20", "r2=3000 r3=2 r4=3100 r5=4 @3100=00410042",
           "@3000=0041 r2=3002 r3=0 r4=3102 r5=2 cc=1"},
          {"mvclu 2,4,0", "r2=3000 r3=4 r4=3100 r5=4 @3100=00410042 cc=3",
           "@3000=00410042 r2=3004 r3=0 r4=3104 r5=0 cc=0"},
          // Below the 64-bit mode the lengths are the right halves, and the left halves stay.
          {"mvclu 2,4,0x20",
           "mask=0 r2=AAAAAAAAFF003000 r3=BBBBBBBB00000002 r4=CCCCCCCCFF003100 "
           "r5=DDDDDDDD00000004 @3100=00410042",
           "@3000=0041 r2=AAAAAAAA00003002 r3=BBBBBBBB00000000 r4=CCCCCCCC00003102 "
           "r5=DDDDDDDD00000002 cc=1"},
          // Odd lengths and odd registers change nothing.
          {"mvclu 2,4,0", "r2=3000 r3=3 r4=3100 r5=4 @3100=00410042", "pgm=6"},
          {"mvclu 2,4,0", "r2=3000 r3=4 r4=3100 r5=1 @3100=00410042", "pgm=6"},
          {".insn rsy,0xEB000000008E,3,4,0(0)", "", "pgm=6"},  // MVCLU 3,4
          // A long operand stops with condition code 3 and its registers at the progress...
          {"mvclu 2,4,0", "r2=4000 r3=10000 r4=0 r5=0", "r2=8000 r3=C000 cc=3"},
          // ... from which branching back completes it.
          {"again: mvclu 2,4,0; jo again", "r2=4000 r3=10000 r4=0 r5=0", "r2=14000 r3=0 cc=2"},
          // An access exception keeps what was moved before it.
          {"mvclu 2,4,0", "r2=1FFFC r3=8 r4=3100 r5=8 @3100=0041004200430044",
           "@1FFFC=00410042 r2=20000 r3=4 r4=3104 r5=4 pgm=5"},
      },
      0x20000);
}

TEST(S390LongString, CompareLongUnicode) {
  expect_cases(
      {
          // The shorter operand is padded.
          {"clclu 2,4,0x20", "r2=3000 r3=4 r4=3100 r5=2 @3000=00410020 @3100=0041",
           "r2=3004 r3=0 r4=3102 r5=0 cc=0"},
          // The registers end at the first unequal characters.
          {"clclu 2,4,0", "r2=3000 r3=4 r4=3100 r5=4 @3000=00410143 @3100=00410042",
           "r2=3002 r3=2 r4=3102 r5=2 cc=2"},
          {"clclu 2,4,0x0100", "r2=3000 r3=2 r4=3100 r5=4 @3000=0041 @3100=00410101",
           "r2=3002 r3=0 r4=3102 r5=2 cc=1"},
          {"clclu 2,4,0", "r2=3000 r3=0 r4=3100 r5=0 cc=3", "cc=0"},
          {"clclu 2,4,0", "r2=3000 r3=2 r4=3100 r5=3", "pgm=6"},
          {"again: clclu 2,4,0; jo again", "r2=0 r3=18000 r4=0 r5=18000", "r2=18000 r3=0 r4=18000 r5=0 cc=0"},
      },
      0x20000);
}

// General register 0 holds the length of the substring, general register 1 the padding byte.
TEST(S390LongString, CompareUntilSubstringEqual) {
  expect_cases({
      // Found: both operands are left at the start of the equal substrings.
      {"cuse 2,4", "r0=2 r1=0 r2=3000 r3=6 r4=3100 r5=6 @3000=010203040506 @3100=0A0B03040C0D",
       "r2=3002 r3=4 r4=3102 r5=4 cc=0"},
      // The end reached after unequal bytes: both at their ends.
      {"cuse 2,4", "r0=2 r1=0 r2=3000 r3=3 r4=3100 r5=3 @3000=010203 @3100=040506",
       "r2=3003 r3=0 r4=3103 r5=0 cc=2"},
      // The end reached on equal bytes, fewer than the substring: both at their start.
      {"cuse 2,4", "r0=3 r1=0 r2=3000 r3=4 r4=3100 r5=4 @3000=01020304 @3100=05060304",
       "r2=3002 r3=2 r4=3102 r5=2 cc=1"},
      // The padding byte extends the shorter operand and may complete a substring.
      {"cuse 2,4", "r0=2 r1=40 r2=3000 r3=4 r4=3100 r5=2 @3000=01024040 @3100=0302",
       "r2=3001 r3=3 r4=3101 r5=1 cc=0"},
      {"cuse 2,4", "r0=4 r1=40 r2=3000 r3=4 r4=3100 r5=2 @3000=01024040 @3100=0302",
       "r2=3001 r3=3 r4=3101 r5=1 cc=1"},
      // Only the rightmost bytes of registers 0 and 1 count.
      {"cuse 2,4", "r0=FFFFFF01 r1=FFFFFF00 r2=3000 r3=2 r4=3100 r5=2 @3000=0102 @3100=0302",
       "r2=3001 r3=1 r4=3101 r5=1 cc=0"},
      {"cuse 2,4", "r0=0 r2=3000 r3=2 r4=3100 r5=2 @3000=0102 @3100=0304 cc=3", "cc=0"},
      {"cuse 2,4", "r0=1 r2=3000 r3=0 r4=3100 r5=0", "cc=2"},
      {"cuse 2,4",
       "mask=0 r0=1 r2=AAAAAAAAFF003000 r3=BBBBBBBB00000002 r4=3100 r5=2 @3000=0102 @3100=0302",
       "r2=AAAAAAAA00003001 r3=BBBBBBBB00000001 r4=3101 r5=1 cc=0"},
      {".insn rre,0xB2570000,1,4", "", "pgm=6"},  // CUSE 1,4
      {".insn rre,0xB2570000,2,5", "", "pgm=6"},  // CUSE 2,5
  });
}

// A long search stops with condition code 3 at the start of the run of equal bytes it is in, and
// branching back finds the substring across the stop. The second operand is all padding.
TEST(S390LongString, CompareUntilSubstringEqualResumes) {
  const std::string before =
      "r0=80 r1=FF r2=8000 r3=8000 r4=3000 r5=0 @BFC0=" + std::string(2 * 0x80, 'F');
  expect_cases(
      {
          {"cuse 2,4", before, "r2=BFC0 r3=4040 cc=3"},
          {"again: cuse 2,4; jo again", before, "r2=BFC0 r3=4040 cc=0"},
      },
      0x10000);
}

TEST(S390LongString, MoveInverse) {
  expect_cases({
      {"mvcin 0(4,7),0x103(7)", "r7=3000 @3100=01020304", "@3000=04030201"},
      {"mvcin 0(1,7),0x100(7)", "r7=3000 @3100=5A", "@3000=5A"},
      // Nothing is stored when the second operand is not there.
      {"mvcin 0(4,7),3(8)", "r7=3000 r8=FFFE @3000=AAAAAAAA", "pgm=5 @3000=AAAAAAAA"},
  });
}

}  // namespace
}  // namespace tormel::engine::s390x
