/*
 * Exercises the fixed-point instructions by running short assembler programs through expect_cases,
 * grouped by arithmetic, sign and compare, multiply and divide, shifts, and overflow
 * interruptions. A case has three strings: the program, the state set up before it, and the state
 * expected after it. What the setup leaves out counts as zero, so a bare "slr 1,2" subtracts 0
 * from 0. Values are hexadecimal, programs begin at 200, and ia names the instruction that caused
 * an interruption, not the one after it.
 */
#include <gtest/gtest.h>

#include "engine/target/s370x/testing/instruction_case.h"

namespace tormel::engine::s370x {
namespace {

// Signed results set cc by sign (0 zero, 1 negative, 2 positive, 3 overflow), while the logical
// forms report carry and a nonzero result. So logical 1-2 gives cc=1 (a borrow, no carry), but 0-0
// gives cc=2 (zero with carry). The ah case also checks address wrapping: 800+1+FF000001 is
// FF000802, which wraps to 802 in 24-bit mode.
TEST(FixedPoint, AddsAndSubtracts) {
  expect_cases({
      {"ar 1,2", "r1=5 r2=FFFFFFFB cc=3", "r1=0 cc=0"},
      {"ar 1,2", "r1=7FFFFFFF r2=1", "r1=80000000 cc=3"},
      {"ar 1,1", "r1=80000000", "r1=0 cc=3"},
      {"a 1,0x801", "r1=1 @801=FFFFFFFD", "r1=FFFFFFFE cc=1"},
      {"ah 1,0x800(2,3)", "r1=10000 r2=1 r3=FF000001 @802=8000", "r1=8000 cc=2"},
      {"a 1,0x800(0,0)", "r0=100 r1=1 @800=00000002", "r1=3 cc=2"},
      {"sr 1,2", "r1=0 r2=80000000", "r1=80000000 cc=3"},
      {"s 1,0x800", "r1=FFFFFFFF @800=80000000", "r1=7FFFFFFF cc=2"},
      {"sh 1,0x800", "r1=1 @800=FFFF", "r1=2 cc=2"},
      {"alr 1,2", "cc=1", "cc=0"},
      {"alr 1,2", "r1=7FFFFFFF r2=1", "r1=80000000 cc=1"},
      {"alr 1,2", "r1=FFFFFFFF r2=1", "r1=0 cc=2"},
      {"al 1,0x800", "r1=FFFFFFFF @800=00000002", "r1=1 cc=3"},
      {"slr 1,2", "r1=1 r2=2", "r1=FFFFFFFF cc=1"},
      {"slr 1,2", "", "cc=2"},
      {"sl 1,0x800", "r1=1", "cc=3"},
  });
}

TEST(FixedPoint, LoadsWithSignsAndCompares) {
  expect_cases({
      {"ltr 1,2", "r2=80000000", "r1=80000000 cc=1"},
      {"lpr 1,2", "r2=FFFFFFFF", "r1=1 cc=2"},
      {"lpr 1,2", "r2=80000000", "r1=80000000 cc=3"},
      {"lnr 1,2", "r2=80000000", "r1=80000000 cc=1"},
      {"lnr 1,2", "r2=5", "r1=FFFFFFFB cc=1"},
      {"lcr 1,2", "r2=80000000", "r1=80000000 cc=3"},
      {"lcr 1,2", "r1=1 cc=1", "r1=0 cc=0"},
      {"cr 1,2", "r1=80000000 r2=7FFFFFFF", "cc=1"},
      {"clr 1,2", "r1=80000000 r2=7FFFFFFF", "cc=2"},
      {"c 1,0x800", "r1=7FFFFFFF @800=80000000", "cc=2"},
      {"cl 1,0x800", "r1=1 @800=FFFFFFFF", "cc=1"},
      {"ch 1,0x800", "r1=FFFFFFFE @800=FFFE cc=3", "cc=0"},
  });
}

// Division rounds toward zero and the remainder takes the dividend's sign: -7/2 gives -3 in r3 and
// -1 in r2. A quotient that does not fit in 32 bits raises pgm=9, just as a zero divisor does.
TEST(FixedPoint, MultipliesAndDivides) {
  expect_cases({
      {"mr 2,3", "r2=9 r3=80000000", "r2=40000000 r3=0"},
      {"m 2,0x800", "r3=3 @800=FFFFFFFE", "r2=FFFFFFFF r3=FFFFFFFA"},
      {"mh 1,0x800", "r1=40000001 @800=FFFC", "r1=FFFFFFFC"},
      {"dr 2,4", "r2=FFFFFFFF r3=FFFFFFF9 r4=2", "r2=FFFFFFFF r3=FFFFFFFD"},
      {"d 2,0x800", "r3=80000000 @800=FFFFFFFF", "r2=0 r3=80000000"},
      {"dr 2,4", "r3=80000000 r4=1", "pgm=9"},
      {"dr 2,4", "r3=1", "pgm=9 ia=200 ilen=2"},
      {"dr 2,4", "r2=80000000 r4=FFFFFFFF", "pgm=9"},
      {"lr 0,0; .insn rr,0x1C00,15,2", "", "pgm=6 ia=202 ilen=2"},
      // The odd register is noticed before the inaccessible operand.
      {".insn rx,0x5D000000,1,0(5)", "r5=F00000", "pgm=6 ilen=4"},
  });
}

// Only the low six bits of the shift address count, so 41 in r2 shifts by one. Overflow means that
// a bit unlike the sign was shifted out: FFFFFFFF survives 31 places with cc=1 but overflows at
// 32.
TEST(FixedPoint, ShiftsArithmetically) {
  expect_cases({
      {"sla 1,1", "r1=C0000000", "r1=80000000 cc=1"},
      {"sla 1,1", "r1=40000001", "r1=2 cc=3"},
      {"sla 1,31", "r1=FFFFFFFF", "r1=80000000 cc=1"},
      {"sla 1,32", "r1=FFFFFFFF", "r1=80000000 cc=3"},
      {"sla 1,63", "cc=3", "cc=0"},
      {"sla 1,0(2)", "r1=1 r2=41", "r1=2 cc=2"},
      {"sra 1,40", "r1=80000000", "r1=FFFFFFFF cc=1"},
      {"sra 1,1", "r1=1 cc=2", "r1=0 cc=0"},
      {"slda 2,32", "r3=7FFFFFFF", "r2=7FFFFFFF r3=0 cc=2"},
      {"slda 2,32", "r3=80000001", "r2=1 r3=0 cc=3"},
      {"srda 2,32", "r2=80000000", "r2=FFFFFFFF r3=80000000 cc=1"},
      {"srda 2,0", "r2=1", "cc=2"},
  });
}

// The value 08000000 in r5 makes spm turn on the fixed-point overflow mask and set cc to 0. The
// result and cc=3 must still be stored before pgm=8. Under ex the reported length is 4, that of
// the ex, not 2, that of its target.
TEST(FixedPoint, OverflowInterruptsAfterCompletionWhenTheMaskIsOn) {
  expect_cases({
      {"spm 5; ar 1,2; lr 3,1", "r5=08000000 r1=7FFFFFFF r2=1", "r1=80000000 cc=3 pgm=8 ia=202"},
      {"spm 5; sh 1,0x800", "r5=08000000 r1=80000000 @800=0001", "r1=7FFFFFFF cc=3 pgm=8 ilen=4"},
      {"spm 5; lcr 1,2", "r5=08000000 r2=80000000", "r1=80000000 cc=3 pgm=8"},
      {"spm 5; slda 2,1", "r5=08000000 r2=40000000", "r2=0 cc=3 pgm=8"},
      {"spm 5; ex 0,0x800", "r5=08000000 r1=40000000 @800=1A11", "r1=80000000 cc=3 pgm=8 ilen=4"},
      {"spm 5; alr 1,1; ar 2,2", "r5=08000000 r1=C0000000", "r1=80000000 cc=0"},
      // The same code, first with the mask off and then with it on.
      {"bas 14,sub; spm 5; bas 14,sub; sub: lpr 1,2; br 14", "r5=08000000 r2=80000000",
       "r1=80000000 r14=20A cc=3 pgm=8"},
  });
}

}  // namespace
}  // namespace tormel::engine::s370x
