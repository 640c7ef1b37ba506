/*
 * Checks the bitwise, testing, compare-and-swap and shift instructions on registers and storage.
 * Many cases begin with a condition code other than the expected one, so the instruction itself
 * has to set it.
 */
#include <gtest/gtest.h>

#include "engine/target/s370x/testing/instruction_case.h"

namespace tormel::engine::s370x {
namespace {

// The chained case computes FF & 3C = 3C, then 3C | 101 = 13D, then 13D ^ 5 = 138.
TEST(Logical, CombinesBits) {
  expect_cases({
      {"nr 1,2", "r1=F0 r2=0F cc=2", "r1=0 cc=0"},
      {"or 1,2", "r1=F0 r2=80000010", "r1=800000F0 cc=1"},
      {"xr 1,2", "r1=FF r2=0F", "r1=F0 cc=1"},
      {"n 1,0x800; o 1,0x804; x 1,0x808", "r1=FF @800=0000003C'00000101'00000005", "r1=138 cc=1"},
      {"ni 0x800,0x80", "@800=7F55 cc=1", "@800=0055 cc=0"},
      {"oi 0x800,0x81", "@800=03", "@800=83 cc=1"},
      {"xi 0x800,0xFF", "@800=FF cc=3", "@800=00 cc=0"},
  });
}

TEST(Logical, TestsAndCompares) {
  expect_cases({
      {"tm 0x800,0", "@800=FF cc=3", "cc=0"},
      {"tm 0x800,0x81", "@800=80", "cc=1"},
      {"tm 0x800,0x81", "@800=C1", "cc=3"},
      {"cli 0x800,0x80", "@800=7F", "cc=1"},
      {"cli 0x800,0x7F", "@800=80", "cc=2"},
      {"ts 0x800", "@800=7F cc=1", "@800=FF cc=0"},
      {"ts 0x800", "@800=80", "@800=FF cc=1"},
  });
}

// A failed CDS loads both words into the pair. Access is checked before the comparison, so CS
// under key 1 ends with pgm=4. The raw encoding names the odd R3=5 and gives pgm=6.
TEST(Logical, ComparesAndSwaps) {
  expect_cases({
      {"cs 1,2,0x800", "r1=5 r2=6 @800=00000005 cc=3", "@800=00000006 cc=0"},
      {"cs 1,2,0x800", "r1=4 r2=6 @800=00000005", "r1=5 @800=00000005 cc=1"},
      {"cs 1,2,0x802", "", "pgm=6"},
      {"cs 1,2,0x800", "r1=1 psw=00100000'00000200", "pgm=4"},
      {"cds 2,4,0x800", "r2=1 r3=2 r4=3 r5=4 @800=00000001'00000002", "@800=00000003'00000004"},
      {"cds 2,4,0x800", "r2=1 @800=00000001'00000002", "r3=2 cc=1"},
      {"cds 2,4,0x804", "", "pgm=6"},
      {".insn rs,0xBB000000,2,5,0x800", "", "pgm=6"},
  });
}

// Shift amounts of 32 and more must clear a word, though C++ leaves such a shift of a 32-bit value
// undefined. SLDL by 36 moves F0000001 into the left word as 10.
TEST(Logical, Shifts) {
  expect_cases({
      {"sll 1,4; srl 2,4", "r1=F0000001 r2=F0000001", "r1=10 r2=0F000000"},
      {"sll 1,32; srl 2,33", "r1=1 r2=FFFFFFFF", "r1=0 r2=0"},
      {"sldl 2,36", "r2=1 r3=F0000001", "r2=10 r3=0"},
      {"srdl 2,63", "r2=80000000", "r2=0 r3=1"},
  });
}

}  // namespace
}  // namespace tormel::engine::s370x
