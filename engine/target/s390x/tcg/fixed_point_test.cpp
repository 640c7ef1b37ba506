// Binary integer arithmetic, signed comparison and arithmetic shifts at both register widths. The
// 32-bit forms must leave bits 0-31 of their registers alone.

#include <gtest/gtest.h>

#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

// Where instructions are chained with semicolons, the code checked is the one left by the last.
// Word operands are sign-extended before a doubleword add: AGFR reads FFFFFFFE from the low half
// of r2 as -2, ignores the 1 above it, and 1 + -2 gives all ones with code 1. AR on
// 12345678FFFFFFFF plus 1 wraps to zero in the low half, and no carry may reach 12345678. AHHLR
// takes its third operand from a low half: 5 + -16 leaves FFFFFFF5 in the high half.
TEST(FixedPoint, AddsAtBothWidths) {
  expect_cases({
      {"agr 1,2", "r1=7FFFFFFFFFFFFFFF r2=1", "r1=8000000000000000 cc=3"},
      {"agr 1,2", "r1=FFFFFFFF r2=1", "r1=100000000 cc=2"},
      {"agr 1,2", "r1=7FFFFFFFFFFFFFFF r2=1 pm=8", "r1=8000000000000000 cc=3 pgm=8"},
      {"ar 1,2", "r1=12345678FFFFFFFF r2=1", "r1=1234567800000000 cc=0"},
      {"ar 1,2", "r1=AAAAAAAA7FFFFFFF r2=FFFFFFFF00000001", "r1=AAAAAAAA80000000 cc=3"},
      {"agfr 1,2", "r1=1 r2=00000001FFFFFFFE", "r1=FFFFFFFFFFFFFFFF cc=1"},
      {"ag 1,0x800; agf 2,0x808", "r1=1 r2=0 @800=FFFFFFFFFFFFFFFF'80000000",
       "r1=0 r2=FFFFFFFF80000000 cc=1"},
      {"aghi 1,-1; agfi 2,0x7FFFFFFF", "r2=1", "r1=FFFFFFFFFFFFFFFF r2=80000000 cc=2"},
      {"ahi 1,-1; afi 2,0x7FFFFFFF", "r1=1111111100000000 r2=2222222200000001",
       "r1=11111111FFFFFFFF r2=2222222280000000 cc=3"},
      {"ah 1,0x800; ahy 2,0x800", "r1=1 r2=2 @800=8000", "r1=FFFF8001 r2=FFFF8002 cc=1"},
      {"agrk 1,2,3", "r2=8000000000000000 r3=FFFFFFFFFFFFFFFF", "r1=7FFFFFFFFFFFFFFF cc=3"},
      {"aghik 1,2,-1", "r2=8000000000000000", "r1=7FFFFFFFFFFFFFFF cc=3"},
      {"ahik 1,2,1; ark 3,2,2", "r1=FFFFFFFF00000000 r2=5", "r1=FFFFFFFF00000006 r3=A cc=2"},
      {"asi 0x800,1", "@800=7FFFFFFF", "@800=80000000 cc=3"},
      {"agsi 0x800,-1", "@800=8000000000000000", "@800=7FFFFFFFFFFFFFFF cc=3"},
      {"agsi 0x801,-2", "@801=0000000000000001", "@801=FFFFFFFFFFFFFFFF cc=1"},
      {"ahhhr 1,2,3", "r1=11111111 r2=7FFFFFFF00000000 r3=0000000100000005",
       "r1=8000000011111111 cc=3"},
      {"ahhlr 1,2,3", "r2=0000000500000000 r3=FFFFFFFFFFFFFFF0", "r1=FFFFFFF500000000 cc=1"},
      {"aih 1,-1", "r1=12345678", "r1=FFFFFFFF12345678 cc=1"},
      // Every signed form interrupts on overflow when the mask allows, its result stored.
      {"asi 0x800,1", "@800=7FFFFFFF pm=8", "@800=80000000 cc=3 pgm=8"},
      {"ahik 1,2,1", "r2=7FFFFFFF pm=8", "r1=80000000 cc=3 pgm=8"},
      {"ay 1,0x800", "r1=7FFFFFFF @800=00000001 pm=8", "r1=80000000 cc=3 pgm=8"},
      {"aih 1,1", "r1=7FFFFFFF00000000 pm=8", "r1=8000000000000000 cc=3 pgm=8"},
  });
}

// The same operand can overflow at one width and fit at the other. SGFR takes -80000000 from zero
// and gets 80000000 with code 2, because the difference is formed in 64 bits; SR on 80000000 minus
// 1 overflows in 32. SHHHR compares equal high halves, so the code is 0 although the low halves
// differ, and the 9 already in the low half of r1 must stay.
TEST(FixedPoint, SubtractsAtBothWidths) {
  expect_cases({
      {"sgr 1,2", "r1=8000000000000000 r2=1", "r1=7FFFFFFFFFFFFFFF cc=3"},
      {"sgfr 1,2", "r2=FFFFFFFF80000000", "r1=80000000 cc=2"},
      {"sg 1,0x800; sgf 2,0x808", "r1=5 r2=5 @800=0000000000000005'FFFFFFFF", "r1=0 r2=6 cc=2"},
      {"sgrk 1,2,3", "r2=5 r3=7", "r1=FFFFFFFFFFFFFFFE cc=1"},
      {"srk 1,2,3", "r1=1111111100000000 r2=5 r3=7", "r1=11111111FFFFFFFE cc=1"},
      {"sr 1,2", "r1=80000000 r2=1 pm=8", "r1=7FFFFFFF cc=3 pgm=8"},
      {"shhhr 1,2,3", "r1=9 r2=0000000500000000 r3=0000000500000007", "r1=9 cc=0"},
      {"shhlr 1,2,3", "r2=8000000000000000 r3=1", "r1=7FFFFFFF00000000 cc=3"},
  });
}

// The code here reports carry and zero, not sign. For sums, 1 is nonzero without carry, 2 zero
// with carry, 3 nonzero with carry: all ones plus 1 gives 2, plus 2 gives 3. For differences, 1
// means a borrow, 2 zero and 3 nonzero without borrow, as 1 - 2, 2 - 2 and 100000000 - 1 show.
// Register and storage words are zero-extended, but the small immediates are sign-extended:
// ALGHSIK adds -1 to 5 as all ones, giving 4 and a carry. ALSIHN adds like ALSIH but does not set
// the code.
TEST(FixedPoint, AddsAndSubtractsLogically) {
  expect_cases({
      {"algr 1,2", "r1=FFFFFFFFFFFFFFFF r2=1", "r1=0 cc=2"},
      {"algr 1,2", "r1=FFFFFFFFFFFFFFFF r2=2", "r1=1 cc=3"},
      {"algfr 1,2", "r1=1 r2=FFFFFFFFFFFFFFFF", "r1=100000000 cc=1"},
      {"alg 1,0x800; algf 2,0x808", "r1=1 r2=1 @800=FFFFFFFFFFFFFFFF'FFFFFFFF",
       "r1=0 r2=100000000 cc=1"},
      {"algfi 1,0xFFFFFFFF", "r1=1", "r1=100000000 cc=1"},
      {"alr 1,2", "r1=55555555FFFFFFFF r2=1", "r1=5555555500000000 cc=2"},
      {"alfi 1,1; al 2,0x800", "r1=FFFFFFFFFFFFFFFF r2=1 @800=00000001",
       "r1=FFFFFFFF00000000 r2=2 cc=1"},
      {"slgr 1,2", "r1=1 r2=2", "r1=FFFFFFFFFFFFFFFF cc=1"},
      {"slgr 1,2", "r1=2 r2=2", "r1=0 cc=2"},
      {"slgfr 1,2", "r1=100000000 r2=FFFFFFFF00000001", "r1=FFFFFFFF cc=3"},
      {"slgfi 1,1", "r1=100000000", "r1=FFFFFFFF cc=3"},
      {"slg 1,0x800; slgf 2,0x808", "r1=1 r2=1 @800=0000000000000001'00000002",
       "r1=0 r2=FFFFFFFFFFFFFFFF cc=1"},
      {"slr 1,2", "r1=1111111100000000 r2=1", "r1=11111111FFFFFFFF cc=1"},
      {"alghsik 1,2,-1", "r2=0", "r1=FFFFFFFFFFFFFFFF cc=1"},
      {"alghsik 1,2,-1", "r2=5", "r1=4 cc=3"},
      {"algrk 1,2,3; slgrk 4,2,3", "r2=1 r3=FFFFFFFFFFFFFFFF", "r1=0 r4=2 cc=1"},
      {"alrk 1,2,3; slrk 4,2,3", "r1=AAAAAAAA00000000 r2=1 r3=FFFFFFFF",
       "r1=AAAAAAAA00000000 r4=2 cc=1"},
      {"alhsik 1,2,-1", "r2=5", "r1=4 cc=3"},
      {"algsi 0x800,-1", "", "@800=FFFFFFFFFFFFFFFF cc=1"},
      {"alsi 0x800,1", "@800=FFFFFFFF", "@800=00000000 cc=2"},
      {"alsih 1,1", "r1=FFFFFFFF00000007", "r1=7 cc=2"},
      {"alsihn 1,1", "r1=FFFFFFFF00000007 cc=1", "r1=7"},
      {"alhhhr 1,2,3", "r2=FFFFFFFF00000000 r3=0000000200000000", "r1=0000000100000000 cc=3"},
      {"slhhlr 1,2,3", "r2=0000000500000000 r3=6", "r1=FFFFFFFF00000000 cc=1"},
      {"alhhlr 1,2,3; slhhhr 4,2,3", "r2=0000000500000000 r3=0000000500000000",
       "r1=0000000500000000 r4=0 cc=2"},
  });
}

// A 128-bit sum and difference, carried from the low doubleword into the high one.
TEST(FixedPoint, CarriesAndBorrowsBetweenDoublewords) {
  // The condition code is the carry between the two instructions, so nothing that sets it may come
  // between them. Codes 2 and 3 mean a carry, or no borrow; 0 and 1 mean the reverse. In the first
  // row the low add gives 0 with code 2, so the high one makes 1 + 2 + 1 = 4. In the second, 0 - 1
  // borrows with code 1, so the high one makes 4 - 2 - 1 = 1. Rows with a starting code test one
  // instruction with its carry input given directly.
  expect_cases({
      {"algr 1,3; alcgr 0,2", "r0=1 r1=FFFFFFFFFFFFFFFF r2=2 r3=1", "r0=4 r1=0 cc=1"},
      {"slgr 1,3; slbgr 0,2", "r0=4 r1=0 r2=2 r3=1", "r0=1 r1=FFFFFFFFFFFFFFFF cc=3"},
      {"alcgr 1,2", "r1=FFFFFFFFFFFFFFFF cc=2", "r1=0 cc=2"},
      {"alcg 1,0x800", "r1=1 @800=0000000000000001 cc=3", "r1=3 cc=1"},
      {"slbgr 1,2", "r1=5 r2=5 cc=1", "r1=FFFFFFFFFFFFFFFF cc=1"},
      {"slbg 1,0x800", "r1=5 @800=0000000000000004 cc=2", "r1=1 cc=3"},
      {"alcr 1,2; alc 3,0x800", "r1=11111111FFFFFFFF r3=1 @800=00000004 cc=2",
       "r1=1111111100000000 r3=6 cc=1"},
      {"slbr 1,2; slb 3,0x800", "r1=5 r2=5 r3=5 @800=00000005 cc=3", "r1=0 r3=0 cc=2"},
  });
}

// Single-register products keep just the low bits and signal no overflow: 100000000 times
// 100000001 leaves 100000000. The others read the multiplicand from the odd register of a pair and
// spread the product over both. M turns 7FFFFFFF times -80000000 into C0000000 and 80000000, while
// MR must keep the upper halves of both registers. The last two rows are raw encodings that name
// an odd first register, which is a specification exception.
TEST(FixedPoint, Multiplies) {
  expect_cases({
      {"msgr 1,2", "r1=100000000 r2=100000001", "r1=100000000"},
      {"msgfr 1,2; mghi 3,-2", "r1=3 r2=FFFFFFFE r3=3", "r1=FFFFFFFFFFFFFFFA r3=FFFFFFFFFFFFFFFA"},
      {"msgfi 1,0x10000", "r1=10000", "r1=100000000"},
      {"msg 1,0x800; msgf 2,0x808", "r1=2 r2=2 @800=8000000000000001'FFFFFFFF",
       "r1=2 r2=FFFFFFFFFFFFFFFE"},
      {"mlgr 2,4", "r3=FFFFFFFFFFFFFFFF r4=FFFFFFFFFFFFFFFF", "r2=FFFFFFFFFFFFFFFE r3=1"},
      {"mlg 2,0x800", "r3=100000000 @800=0000000100000000", "r2=1 r3=0"},
      {"mr 2,4", "r2=AAAAAAAA00000000 r3=BBBBBBBBFFFFFFFF r4=CCCCCCCC00000002",
       "r2=AAAAAAAAFFFFFFFF r3=BBBBBBBBFFFFFFFE"},
      {"m 2,0x800; mfy 4,0x800", "r3=7FFFFFFF r5=FFFFFFFF @800=80000000",
       "r2=C0000000 r3=80000000 r4=0 r5=80000000"},
      {"mlr 2,4; ml 6,0x800", "r3=FFFFFFFF r4=FFFFFFFF r7=2 @800=80000000",
       "r2=FFFFFFFE r3=1 r6=1 r7=0"},
      {"msr 1,2; ms 3,0x800; msy 4,0x800", "r1=1234567800000003 r2=5 r3=3 r4=3 @800=00000007",
       "r1=123456780000000F r3=15 r4=15"},
      {"mhi 1,-1; msfi 2,0x10001; mh 3,0x800; mhy 4,0x800",
       "r1=FFFFFFFF00000002 r2=3 r3=2 r4=3 @800=FFFF",
       "r1=FFFFFFFFFFFFFFFE r2=30003 r3=FFFFFFFE r4=FFFFFFFD"},
      {".insn rre,0xB9860000,1,4", "", "pgm=6 ilen=4"},  // MLGR
      {".insn rr,0x1C00,1,4", "", "pgm=6 ilen=2"},       // MR
  });
}

// The remainder goes to the even register and the quotient to the odd one, rounded toward zero: -7
// / 2 is -3 with remainder -1. DSG and DSGF take the dividend from the odd register alone, so the
// 1234 in r2 is ignored; the DL and D forms join the pair. A quotient that does not fit interrupts
// just as a zero divisor does. DR shows the edge: a dividend of +80000000 divided by -1 fits as
// -80000000, but divided by 1 it does not.
TEST(FixedPoint, Divides) {
  expect_cases({
      {"dsgr 2,4", "r3=FFFFFFFFFFFFFFF9 r4=2", "r2=FFFFFFFFFFFFFFFF r3=FFFFFFFFFFFFFFFD"},
      {"dsgr 2,4", "r3=8000000000000000 r4=FFFFFFFFFFFFFFFF", "pgm=9 ia=2000 ilen=4"},
      {"dsgr 2,4", "r3=5", "pgm=9"},
      {".insn rre,0xB90D0000,3,4", "r4=1", "pgm=6"},  // DSGR
      {"dsgfr 2,4", "r3=64 r4=00000001FFFFFFF6", "r2=0 r3=FFFFFFFFFFFFFFF6"},
      {"dsgfr 2,4", "r3=8000000000000000 r4=FFFFFFFF", "pgm=9"},
      {"dsg 2,0x800; dsgf 4,0x808", "r2=1234 r3=64 r5=64 @800=0000000000000007'FFFFFFF9",
       "r2=2 r3=E r4=2 r5=FFFFFFFFFFFFFFF2"},
      {"dlgr 2,4", "r2=1 r4=2", "r2=0 r3=8000000000000000"},
      {"dlgr 2,4", "r2=2 r4=2", "pgm=9"},
      {"dlg 2,0x800", "r3=11 @800=0000000000000004", "r2=1 r3=4"},
      {"dlr 2,4", "r2=FFFFFFFF00000001 r3=EEEEEEEE00000000 r4=2",
       "r2=FFFFFFFF00000000 r3=EEEEEEEE80000000"},
      {"dl 2,0x800", "r2=2 @800=00000002", "pgm=9 ilen=6"},
      {"dr 2,4", "r2=11111111FFFFFFFF r3=FFFFFFF9 r4=2", "r2=11111111FFFFFFFF r3=FFFFFFFD"},
      {"dr 2,4", "r3=80000000 r4=FFFFFFFF", "r2=0 r3=80000000"},
      {"dr 2,4", "r3=80000000 r4=1", "pgm=9"},
      {"d 2,0x800", "r2=FFFFFFFF r3=FFFFFFF8 @800=FFFFFFFC", "r2=0 r3=2"},
  });
}

// The most negative number has no positive counterpart, so LPGR and LCGR return it unchanged with
// code 3. The forms that widen a word cannot overflow: LPGFR extends 80000000 to 64 bits first and
// yields it as a positive number, code 2, where LPR reports 3. LTGFR tests the low word of r2
// alone, so FFFFFFFF00000000 counts as zero.
TEST(FixedPoint, LoadsWithTheCode) {
  expect_cases({
      {"lpgr 1,2", "r2=8000000000000000", "r1=8000000000000000 cc=3"},
      {"lpgr 1,2", "r2=FFFFFFFFFFFFFFFF", "r1=1 cc=2"},
      {"lngr 1,2", "r2=1", "r1=FFFFFFFFFFFFFFFF cc=1"},
      {"lcgr 1,2", "r1=5", "r1=0 cc=0"},
      {"lcgr 1,2", "r2=8000000000000000 pm=8", "r1=8000000000000000 cc=3 pgm=8"},
      {"ltgr 1,2", "r2=8000000000000000", "r1=8000000000000000 cc=1"},
      {"lpgfr 1,2; lcgfr 3,2", "r2=80000000", "r1=80000000 r3=80000000 cc=2"},
      {"lngfr 1,2", "r2=7FFFFFFF", "r1=FFFFFFFF80000001 cc=1"},
      {"ltgfr 1,2", "r1=5 r2=FFFFFFFF00000000", "r1=0 cc=0"},
      {"lpr 1,2", "r1=AAAAAAAA00000000 r2=80000000", "r1=AAAAAAAA80000000 cc=3"},
      {"lcr 1,2; lnr 3,2; ltr 4,2", "r2=1", "r1=FFFFFFFF r3=FFFFFFFF r4=1 cc=2"},
  });
}

// Code 0 is equal, 1 first operand low, 2 first operand high. Several equal cases start from code
// 3, so that an instruction which fails to set the code cannot pass. The label 0: makes both
// relative operands count from the first instruction and so reach the same address, 3000. CGRL
// with an offset of 1004 hits an address off a doubleword boundary and gets a specification
// exception.
TEST(FixedPoint, ComparesWithSigns) {
  expect_cases({
      {"cgr 1,2", "r1=FFFFFFFFFFFFFFFF r2=1", "cc=1"},
      {"cgr 1,2", "r1=100000000 r2=1", "cc=2"},
      {"cr 1,2", "r1=00000001FFFFFFFF", "cc=1"},
      {"cgfr 1,2", "r1=FFFFFFFFFFFFFFFF r2=00000005FFFFFFFF", "cc=0"},
      {"cg 1,0x800; cgf 2,0x808", "r1=1 r2=FFFFFFFF @800=8000000000000000'FFFFFFFF", "cc=2"},
      {"cgh 1,0x800", "r1=FFFFFFFFFFFF8000 @800=8000 cc=3", "cc=0"},
      {"cghi 1,-1", "", "cc=2"},
      {"cgfi 1,-2", "r1=FFFFFFFFFFFFFFFE cc=3", "cc=0"},
      {"cgrl 1,.+0x1000", "r1=1 @3000=8000000000000000", "cc=2"},
      {"0: cgfrl 1,0b+0x1000; cghrl 2,0b+0x1000",
       "r1=FFFFFFFF80000000 r2=FFFFFFFFFFFF8000 @3000=80000000", "cc=0"},
      {"cgrl 1,.+0x1004", "", "pgm=6"},
      {"c 1,0x800; cy 2,0x800; ch 3,0x800; chy 4,0x800", "r1=1 r2=1 r3=1 r4=1 @800=80000000",
       "cc=2"},
      {"chi 1,-1; cfi 2,-1", "r1=1 r2=FFFFFFFF", "cc=0"},
      {"chhr 1,2", "r1=FFFFFFFF00000000 r2=0000000100000000", "cc=1"},
      {"chlr 1,2", "r1=0000000500000000 r2=5", "cc=0"},
      {"chf 1,0x800", "r1=8000000000000000 @800=7FFFFFFF", "cc=1"},
      {"cih 1,-1", "r1=FFFFFFFF00000000 cc=3", "cc=0"},
      {"cghsi 0x800,-2", "@800=FFFFFFFFFFFFFFFE cc=3", "cc=0"},
      {"chsi 0x800,-1; chhsi 0x808,-1", "@800=FFFFFFFE'00000000'0001", "cc=2"},
  });
}

// Operands repeated from the signed test must now order the other way: all ones against 1 gives
// code 2 here and 1 there. Shorter operands are zero-extended, immediates included. CLGHSI
// compares 100000000 with FFFF and finds it high; a sign-extended FFFF would be the largest
// doubleword and give code 1.
TEST(FixedPoint, ComparesWithoutSigns) {
  expect_cases({
      {"clgr 1,2", "r1=FFFFFFFFFFFFFFFF r2=1", "cc=2"},
      {"clr 1,2", "r1=00000001FFFFFFFF r2=FFFFFFFFFFFFFFFF", "cc=0"},
      {"clgfr 1,2", "r1=FFFFFFFF r2=FFFFFFFFFFFFFFFF", "cc=0"},
      {"clg 1,0x800; clgf 2,0x808", "r1=1 r2=1 @800=8000000000000000'80000000", "cc=1"},
      {"clgfi 1,0xFFFFFFFF", "r1=100000000", "cc=2"},
      {"clfi 1,0xFFFFFFFF; cl 2,0x800; cly 3,0x800", "r1=1 r2=1 r3=1 @800=80000000", "cc=1"},
      {"clgrl 1,.+0x1000", "r1=1 @3000=8000000000000000", "cc=1"},
      {"0: clgfrl 1,0b+0x1000; clghrl 2,0b+0x1000", "r1=80000000 r2=8000 @3000=80000000", "cc=0"},
      {"0: clrl 1,0b+0x1000; clhrl 2,0b+0x1000", "r1=80000000 r2=8000 @3000=80000000", "cc=0"},
      {"clgfrl 1,.+0x1002", "", "pgm=6"},
      {"clhhr 1,2", "r1=FFFFFFFF00000000 r2=0000000100000000", "cc=2"},
      {"clhlr 1,2; clhf 3,0x800", "r1=0000000500000000 r2=6 r3=8000000000000000 @800=7FFFFFFF",
       "cc=2"},
      {"clih 1,1", "r1=0000000200000000", "cc=2"},
      {"clghsi 0x800,0xFFFF", "@800=0000000100000000", "cc=2"},
      {"clfhsi 0x800,0xFFFF; clhhsi 0x804,0x8000", "@800=00010000'0001", "cc=1"},
  });
}

// The sign bit stays in place, and code 3 reports that a left shift pushed out a bit unlike it.
// 4000000000000000 shifted by 1 loses its one bit and leaves 0, while all ones shifted by 4 loses
// only copies of the sign and gives code 1. The count in r3 keeps 4 of its 44, so 100 becomes 10.
// SRA by 40 must fill the word with signs, not reduce the count to 8. SLDA and SRDA treat the two
// low halves as one 64-bit number.
TEST(FixedPoint, ShiftsArithmetically) {
  expect_cases({
      {"slag 1,2,1", "r2=4000000000000000", "r1=0 cc=3"},
      {"slag 1,2,1", "r2=4000000000000000 pm=8", "r1=0 cc=3 pgm=8"},
      {"slag 1,2,4", "r2=FFFFFFFFFFFFFFFF", "r1=FFFFFFFFFFFFFFF0 cc=1"},
      {"slag 1,2,63", "r2=1", "r1=0 cc=3"},
      {"srag 1,2,63", "r2=8000000000000000", "r1=FFFFFFFFFFFFFFFF cc=1"},
      // Only the address's rightmost six bits count.
      {"srag 1,2,0(3)", "r2=100 r3=FFFFFFFFFFFFFF44", "r1=10 cc=2"},
      {"sla 1,4", "r1=AAAAAAAA40000000", "r1=AAAAAAAA00000000 cc=3"},
      {"sla 1,1", "r1=AAAAAAAAFFFFFFFF", "r1=AAAAAAAAFFFFFFFE cc=1"},
      {"sra 1,40", "r1=5555555580000000", "r1=55555555FFFFFFFF cc=1"},
      {"slak 1,2,1; srak 3,2,4", "r1=1111111100000000 r2=00000000C0000000",
       "r1=1111111180000000 r3=FC000000 cc=1"},
      {"slda 2,1", "r2=AAAAAAAA40000000", "r2=AAAAAAAA00000000 cc=3"},
      {"srda 2,32", "r2=AAAAAAAA80000000 r3=BBBBBBBB00000000",
       "r2=AAAAAAAAFFFFFFFF r3=BBBBBBBB80000000 cc=1"},
      {".insn rs,0x8E000000,3,0,1(0)", "", "pgm=6"},  // SRDA
  });
}

}  // namespace
}  // namespace tormel::engine::s390x
