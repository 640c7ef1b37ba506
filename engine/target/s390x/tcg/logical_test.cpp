// AND, OR, XOR, logical shifts and rotations, and the bit-counting instructions.

#include <gtest/gtest.h>

#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

// A case holds the instructions, the state before and the state expected after, with numbers in
// hexadecimal. Where several instructions run, cc is that of the last one.
TEST(Logical, CombinesRegistersAndStorage) {
  // A and C are 1010 and 1100 in binary, so AND, OR and XOR give 8, E and 6, and a row bound to
  // the wrong operation shows. The 32-bit forms must ignore and keep the left word: NR reports 0
  // although R1 still has ones there.
  expect_cases({
      {"ngr 1,2; ogr 3,2; xgr 4,2",
       "r1=F0F0F0F0F0F0F0F0 r2=FF00000000000000 r3=F0F0F0F0F0F0F0F0 r4=F0F0F0F0F0F0F0F0",
       "r1=F000000000000000 r3=FFF0F0F0F0F0F0F0 r4=0FF0F0F0F0F0F0F0 cc=1"},
      // The code looks at all 64 bits.
      {"ngr 1,2", "r1=FF00000000000000 r2=FF00000000000000", "cc=1"},
      {"xgr 1,1", "r1=FF00000000000000 cc=1", "r1=0 cc=0"},
      {"nr 1,2", "r1=FFFFFFFFFFFFFFFF r2=FFFFFFFF00000000", "r1=FFFFFFFF00000000 cc=0"},
      {"or 1,2; xr 3,2", "r1=AAAAAAAA00000000 r2=1 r3=1", "r1=AAAAAAAA00000001 r3=0 cc=0"},
      {"ng 1,0x800; og 2,0x800; xg 3,0x800", "r1=A r2=A r3=A @800=000000000000000C",
       "r1=8 r2=E r3=6 cc=1"},
      {"n 1,0x800; o 2,0x800; x 3,0x800", "r1=FFFFFFFF0000000A r2=A r3=A @800=0000000C",
       "r1=FFFFFFFF00000008 r2=E r3=6 cc=1"},
      {"ny 1,0x800; oy 2,0x800; xy 3,0x800", "r1=A r2=A r3=A @800=0000000C", "r1=8 r2=E r3=6 cc=1"},
      {"ngrk 1,4,5; ogrk 2,4,5; xgrk 3,4,5", "r4=A00000000 r5=C00000000",
       "r1=800000000 r2=E00000000 r3=600000000 cc=1"},
      {"nrk 1,4,5; ork 2,4,5; xrk 3,4,5", "r1=FFFFFFFF00000000 r4=A r5=C",
       "r1=FFFFFFFF00000008 r2=E r3=6 cc=1"},
  });
}

// Each immediate works on its own part of R1, and the code comes from that part alone.
TEST(Logical, CombinesPartsWithImmediates) {
  // Starting from all ones makes a stray change outside the selected part visible when the
  // immediate is ANDed.
  constexpr auto kOnes = "r1=FFFFFFFFFFFFFFFF";
  // The zero results leave ones elsewhere in R1, which tells a code taken from the part from one
  // taken from the whole register: XIHF leaves r1=1 and still reports 0.
  expect_cases({
      {"nihh 1,0x0F0F", kOnes, "r1=0F0FFFFFFFFFFFFF cc=1"},
      {"nihl 1,0", kOnes, "r1=FFFF0000FFFFFFFF cc=0"},
      {"nilh 1,0x8000", kOnes, "r1=FFFFFFFF8000FFFF cc=1"},
      {"nill 1,0", kOnes, "r1=FFFFFFFFFFFF0000 cc=0"},
      {"oihh 1,1; oihl 2,2; oilh 3,3; oill 4,4", "",
       "r1=0001000000000000 r2=0000000200000000 r3=30000 r4=4 cc=1"},
      {"oihf 1,0", "r1=FFFFFFFF", "cc=0"},
      {"nihf 1,0x80000000", kOnes, "r1=80000000FFFFFFFF cc=1"},
      {"nilf 1,0", kOnes, "r1=FFFFFFFF00000000 cc=0"},
      {"oilf 1,0x80000001", "", "r1=80000001 cc=1"},
      {"xihf 1,0xFFFFFFFF", "r1=FFFFFFFF00000001", "r1=1 cc=0"},
      {"xilf 1,0xFFFFFFFF", "r1=1", "r1=FFFFFFFE cc=1"},
  });
}

// The cases cover all four codes. The one with a zero mask starts from cc=3, so it passes only if
// the instruction really sets the code to 0.
TEST(Logical, TestsPartsUnderMask) {
  expect_cases({
      {"tmhh 1,0x8000", "r1=8000000000000000", "cc=3"},
      {"tmhh 1,0", "r1=FFFFFFFFFFFFFFFF cc=3", "cc=0"},
      {"tmhl 1,3", "r1=0000000200000000", "cc=2"},
      {"tmhl 1,3", "r1=0000000100000000", "cc=1"},
      {"tmlh 1,0x8001", "r1=FFFFFFFF8000FFFF", "cc=2"},
      {"tmll 1,0x0101", "r1=FFFFFFFFFFFF0001", "cc=1"},
      {"tmll 1,0xFFFF", "r1=FFFF", "cc=3"},
  });
}

// The 32-bit shifts and rotations take their source from the right word and leave the left word of
// R1 alone; the doubleword shifts join the right words of an even-odd pair. SRDL by 36 thus moves
// the F that leads r2 to 0F000000 in r3.
TEST(Logical, ShiftsAndRotates) {
  // With r3=40, which is 64, the displacement -1 makes an amount of 63, and 8000000000000000
  // shifts down to 1. SRL by 32 must clear the word, although the amount equals the operand's
  // width.
  expect_cases({
      {"sllg 1,2,4", "r2=F00000000000000F", "r1=F0"},
      {"srlg 1,2,60", "r2=F000000000000000", "r1=F"},
      // The amount is the address's rightmost six bits: 64 shifts by nothing.
      {"sllg 1,2,0(3)", "r2=1 r3=40", "r1=1"},
      {"srlg 1,2,-1(3)", "r2=8000000000000000 r3=40", "r1=1"},
      {"rllg 1,2,4", "r2=F000000000000001", "r1=1F"},
      {"rll 1,2,4", "r1=AAAAAAAA00000000 r2=55555555F0000001", "r1=AAAAAAAA0000001F"},
      {"sll 1,31", "r1=FFFFFFFF00000003", "r1=FFFFFFFF80000000"},
      {"srl 1,32", "r1=FFFFFFFFFFFFFFFF", "r1=FFFFFFFF00000000"},
      {"sllk 1,2,1; srlk 3,2,1", "r1=1111111100000000 r2=2222222280000001",
       "r1=1111111100000002 r3=40000000"},
      {"sldl 2,4", "r2=AAAAAAAA0000000F r3=BBBBBBBBF0000000",
       "r2=AAAAAAAA000000FF r3=BBBBBBBB00000000"},
      {"srdl 2,36", "r2=AAAAAAAAF0000000 r3=BBBBBBBB00000000",
       "r2=AAAAAAAA00000000 r3=BBBBBBBB0F000000"},
      {".insn rs,0x8D000000,1,0,1(0)", "", "pgm=6"},  // SLDL
  });
}

// An input of zero yields 40, that is 64, in the first register and clears the second.
TEST(Logical, CountsBits) {
  // The cases with R2 inside the pair would fail if R2 were read again after R1 was written. The
  // last POPCNT starts with r1=5 to show that a zero result replaces the old value.
  expect_cases({
      {"flogr 2,4", "r2=5 r3=5", "r2=40 r3=0 cc=0"},
      {"flogr 2,4", "r4=8000000000000001", "r2=0 r3=1 cc=2"},
      {"flogr 2,4", "r4=F0000", "r2=2C r3=70000 cc=2"},
      // R2 may be one of the pair.
      {"flogr 2,3", "r3=1", "r2=3F r3=0 cc=2"},
      {"flogr 2,2", "r2=1", "r2=3F r3=0 cc=2"},
      {".insn rre,0xB9830000,1,2", "", "pgm=6"},  // FLOGR
      {"popcnt 1,2", "r2=FF01030700000080", "r1=0801020300000001 cc=1"},
      {"popcnt 1,2", "r1=5", "r1=0 cc=0"},
  });
}

}  // namespace
}  // namespace tormel::engine::s390x
