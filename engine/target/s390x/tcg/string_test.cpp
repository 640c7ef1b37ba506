// Instructions on strings of bytes: the fixed-length ones, those on one byte, and those with long
// lengths or ending characters, whose registers follow the addressing mode.

#include <gtest/gtest.h>

#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

TEST(S390String, StorageToStorage) {
  expect_cases({
      {"mvc 0(4,7),0x10(7)", "r7=3000 @3010=01020304", "@3000=01020304"},
      // Overlapping one byte to the right, MVC spreads the first byte.
      {"mvc 1(7,7),0(7)", "r7=3000 @3000=5A", "@3000=5A5A5A5A5A5A5A5A"},
      {"mvc 0(32,7),0x20(7)", "r7=3000 @3020=0102030405060708090A0B0C0D0E0F10111213",
       "@3000=0102030405060708090A0B0C0D0E0F10111213"},
      {"clc 0(3,7),4(7)", "r7=3000 @3000=01020300'01020400", "cc=1"},
      {"clc 0(20,7),0x20(7)", "r7=3000 @3013=02 @3033=01", "cc=2"},
      {"clc 0(20,7),0x20(7)", "r7=3000 cc=2", "cc=0"},
      {"nc 0(2,7),2(7); oc 4(2,7),2(7); xc 6(2,7),2(7)", "r7=3000 @3000=0F0F'F0F0'0F0F'0F0F",
       "@3000=0000'F0F0'FFFF'FFFF cc=1"},
      {"xc 0(256,7),0(7)", "r7=3000 @3000=FF @30FF=FF cc=1", "@3000=00 @30FF=00 cc=0"},
      {"mvn 0(2,7),2(7); mvz 4(2,7),6(7)", "r7=3000 @3000=1234'ABCD'1234'ABCD",
       "@3000=1B3D'ABCD'A2C4'ABCD"},
      {"tr 0(3,7),0x100(7)", "r7=3000 @3000=000102 @3100=414243", "@3000=414243"},
  });
}

// TRANSLATE AND TEST puts the address into the bits of general register 1 that the mode uses, and
// the function byte into the rightmost byte of register 2.
TEST(S390String, TranslateAndTest) {
  expect_cases({
      {"trt 0(4,7),0x100(7)",
       "r7=3000 @3000=00010203 @3102=77 r1=AAAAAAAAAAAAAAAA r2=BBBBBBBBBBBBBBBB",
       "r1=3002 r2=BBBBBBBBBBBBBB77 cc=1"},
      {"trt 0(4,7),0x100(7)",
       "mask=0 r7=3000 @3000=00010203 @3103=77 r1=AAAAAAAAAAAAAAAA r2=BBBBBBBBBBBBBBBB",
       "r1=AAAAAAAAAA003003 r2=BBBBBBBBBBBBBB77 cc=2"},
      // The 31-bit mode replaces the right word, whose leftmost bit becomes zero.
      {"trt 0(4,7),0x100(7)",
       "mask=0000000080000000 r7=3000 @3000=00010203 @3101=01 r1=AAAAAAAAAAAAAAAA",
       "r1=AAAAAAAA00003001 r2=1 cc=1"},
      {"trtr 3(4,7),0x100(7)",
       "mask=0000000080000000 r7=3000 @3000=00010203 @3102=01 r1=AAAAAAAAAAAAAAAA",
       "r1=AAAAAAAA00003002 r2=1 cc=1"},
      {"trt 0(4,7),0x100(7)", "r7=3000 @3000=00010203 cc=3", "cc=0"},
      {"trtr 3(4,7),0x100(7)", "r7=3000 @3000=00010203 @3101=01 @3103=01", "r1=3003 r2=1 cc=1"},
      {"trtr 3(4,7),0x100(7)", "r7=3000 @3000=00010203 @3100=09", "r1=3000 r2=9 cc=2"},
  });
}

TEST(S390String, OneByteWithAnImmediate) {
  expect_cases({
      {"ni 0(7),0x0F; niy 1(7),0; oi 2(7),0x80; oiy 3(7),0x01; xi 4(7),0xFF; xiy 5(7),0x01",
       "r7=3000 @3000=F1F1'0000'0001", "@3000=0100'8001'FF00 cc=0"},
      {"ni 0(7),0x0F", "r7=3000 @3000=F1", "@3000=01 cc=1"},
      {"tm 0(7),0xC0", "r7=3000 @3000=80", "cc=1"},
      {"tmy 0(7),0xC0", "r7=3000 @3000=C1", "cc=3"},
      {"tm 0(7),0xC0", "r7=3000 @3000=3F cc=3", "cc=0"},
      {"cli 0(7),0x80", "r7=3000 @3000=7F", "cc=1"},
      {"cliy 0(7),0x7F", "r7=3000 @3000=80", "cc=2"},
      {"oi 0(7),1", "r7=FFFF0", "pgm=5"},
  });
}

// MOVE LONG and COMPARE LOGICAL LONG have 24-bit lengths beside their padding byte; their
// addresses take the bits that the mode uses, and below the 64-bit mode the left halves stay.
TEST(S390String, LongOperands) {
  expect_cases({
      {"mvcl 2,4", "r2=3000 r3=8 r4=3100 r5=5A000004 @3100=01020304",
       "@3000=010203045A5A5A5A r2=3008 r3=0 r4=3104 r5=5A000000 cc=2"},
      {"mvcl 2,4",
       "mask=0 r2=AAAAAAAAFF003000 r3=BBBBBBBB00000002 r4=CCCCCCCCFF003100 "
       "r5=DDDDDDDD5A000004 @3100=01020304",
       "@3000=0102 r2=AAAAAAAA00003002 r3=BBBBBBBB00000000 r4=CCCCCCCC00003102 "
       "r5=DDDDDDDD5A000002 cc=1"},
      // Clearing a page with a zero source length, as the kernel does.
      {"mvcl 2,0", "r2=4000 r3=1000 r0=0 r1=0 @4000=FF @4FFF=FF",
       "@4000=00 @4FFF=00 r2=5000 r3=0 cc=2"},
      // A source that is overwritten before it is read moves nothing.
      {"mvcl 2,4", "r2=3001 r3=4 r4=3000 r5=4 @3000=01020304", "cc=3"},
      {"clcl 2,4", "r2=3000 r3=4 r4=3100 r5=40000002 @3000=01024040 @3100=0102",
       "r2=3004 r3=0 r4=3102 r5=40000000 cc=0"},
      {"clcl 2,4", "r2=3000 r3=4 r4=3100 r5=40000002 @3000=01024140 @3100=0102",
       "r2=3002 r3=2 r4=3102 r5=40000000 cc=2"},
      {"mvcl 1,4", "", "pgm=6"},
  });
}

// The extended forms: 32-bit lengths below the 64-bit mode, the padding byte in the address, and
// condition code 3 to be branched back on for long operands.
TEST(S390String, ExtendedLongOperands) {
  expect_cases(
      {
          {"mvcle 2,4,0x5A", "r2=3000 r3=8 r4=3100 r5=4 @3100=01020304",
           "@3000=010203045A5A5A5A r2=3008 r3=0 r4=3104 r5=0 cc=2"},
          {"mvcle 2,4,0x5A",
           "mask=0000000080000000 r2=AAAAAAAA80003000 r3=BBBBBBBB00000002 r4=CCCCCCCC00003100 "
           "r5=DDDDDDDD00000004 @3100=01020304",
           "@3000=0102 r2=AAAAAAAA00003002 r3=BBBBBBBB00000000 r4=CCCCCCCC00003102 "
           "r5=DDDDDDDD00000002 cc=1"},
          // The leftmost bits of both addresses are cleared even when nothing is moved or
          // compared.
          {"mvcle 2,4,0", "mask=0 r2=AAAAAAAAFF003000 r4=BBBBBBBBFF003100",
           "r2=AAAAAAAA00003000 r4=BBBBBBBB00003100"},
          {"clcle 2,4,0", "mask=0 r2=AAAAAAAAFF003000 r4=BBBBBBBBFF003100",
           "r2=AAAAAAAA00003000 r4=BBBBBBBB00003100"},
          // Onto itself, which changes no byte.
          {"again: mvcle 2,4,0; jo again", "r2=0 r3=30000 r4=0 r5=30000",
           "r2=30000 r3=0 r4=30000 r5=0 cc=0"},
          {"clcle 2,4,0x40", "r2=3000 r3=4 r4=3100 r5=2 @3000=01024040 @3100=0102",
           "r2=3004 r3=0 r4=3102 r5=0 cc=0"},
          {"clcle 2,4,0x40", "r2=3000 r3=4 r4=3100 r5=2 @3000=01024041 @3100=0102",
           "r2=3003 r3=1 r4=3102 r5=0 cc=2"},
          {"again: clcle 2,4,0; jo again", "r2=10000 r3=18000 r4=28000 r5=18000 @3FFFF=01",
           "r2=27FFF r3=1 r4=3FFFF r5=1 cc=1"},
      },
      0x40000);
}

TEST(S390String, EndingCharacters) {
  expect_cases({
      {"mvst 2,4", "r0=0 r2=3000 r4=3100 @3100=41424300", "@3000=41424300 r2=3003 cc=1"},
      {"mvst 2,4", "mask=0 r0=C3 r2=AAAAAAAA00003000 r4=3100 @3100=C1C2C3",
       "@3000=C1C2C3 r2=AAAAAAAA00003002 cc=1"},
      // It stops at the end of a page, to be branched back on.
      {"mvst 2,4", "r0=0 r2=3FFE r4=3100 @3100=414243", "@3FFE=4142 r2=4000 r4=3102 cc=3"},
      {"mvst 2,4", "r0=100", "pgm=6"},
      {"clst 2,4", "r0=0 r2=3000 r4=3100 @3000=414200 @3100=414200", "cc=0"},
      {"clst 2,4", "r0=0 r2=3000 r4=3100 @3000=414300 @3100=414200", "r2=3001 r4=3101 cc=2"},
      // The string that ends first is low, even where its ending character is the larger byte.
      {"clst 2,4", "r0=FF r2=3000 r4=3100 @3000=41FF @3100=4142FF", "r2=3001 r4=3101 cc=1"},
      {"srst 2,4", "r0=43 r2=3010 r4=3000 @3000=41424344", "r2=3002 cc=1"},
      {"srst 2,4", "r0=45 r2=3004 r4=3000 @3000=41424344 cc=1", "cc=2"},
      {"srst 2,4", "r0=45 r2=3000 r4=3000 cc=1", "cc=2"},
      {"srst 2,4", "r0=10000 r2=3004 r4=3000", "pgm=6"},
  });
}

// The sum wraps its carry around; a last short word is padded with zeros on the right.
TEST(S390String, Checksum) {
  expect_cases(
      {
          {"cksm 1,2", "r1=AAAAAAAA00000001 r2=3000 r3=6 @3000=FFFFFFFF'0102",
           "r1=AAAAAAAA01020001 r2=3006 r3=0 cc=0"},
          {"cksm 1,2", "mask=0 r1=1 r2=AAAAAAAAFF003000 r3=BBBBBBBB00000004 @3000=00000002",
           "r1=3 r2=AAAAAAAA00003004 r3=BBBBBBBB00000000 cc=0"},
          {"again: cksm 1,2; jo again", "r2=10000 r3=20000 @2FFFC=00000005", "r1=5 r2=30000 r3=0"},
          {"cksm 1,3", "", "pgm=6"},
      },
      0x40000);
}

// TRANSLATE EXTENDED stops at the test byte of general register 0 without translating it.
TEST(S390String, TranslateExtended) {
  expect_cases({
      {"tre 2,4", "r0=FF r2=3000 r3=4 r4=3100 @3000=00010203 @3100=41424344",
       "@3000=41424344 r2=3004 r3=0 cc=0"},
      {"tre 2,4", "r0=02 r2=3000 r3=4 r4=3100 @3000=00010203 @3100=41424344",
       "@3000=41420203 r2=3002 r3=2 cc=1"},
      {"tre 2,4", "mask=0 r0=FF r2=AAAAAAAAFF003000 r3=BBBBBBBB00000001 r4=3100 @3000=01 @3101=41",
       "@3000=41 r2=AAAAAAAA00003001 r3=BBBBBBBB00000000 cc=0"},
      {"again: tre 2,4; jo again", "r0=FF r2=8000 r3=2000 r4=3100", "r2=A000 r3=0 cc=0"},
  });
}

}  // namespace
}  // namespace tormel::engine::s390x
