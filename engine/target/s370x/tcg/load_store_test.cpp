/*
 * Runs short instruction sequences from a given state and compares the registers, storage,
 * condition code or program interruption they leave. Each case lists the source, the state before
 * and the state after. The tests go from single operands through masked bytes and register ranges
 * to operands that wrap at 16 MB.
 */
#include <gtest/gtest.h>

#include "engine/target/s370x/testing/instruction_case.h"

namespace tormel::engine::s370x {
namespace {

// LH extends the sign of 8203 to FFFF8203, while LA keeps 24 bits: AAFFFFFF + 1 + 2 leaves 2.
// Storage ends at 10000 here, so a word at FFFE or FFFD runs past it and gives pgm=5.
TEST(LoadStore, MovesSingleOperands) {
  expect_cases({
      {"l 1,0xFFE; lh 2,0xFFF", "@FFE=01820304", "r1=01820304 r2=FFFF8203"},
      {"la 1,2(2,3)", "r2=AAFFFFFF r3=1", "r1=2"},
      {"ic 1,0x800", "r1=11223344 @800=FF", "r1=112233FF"},
      {"st 1,0xFFE; sth 1,0x800; stc 1,0x803; mvi 0x804,0x9A", "r1=11223344",
       "@FFE=11223344 @800=334400449A00"},
      {"ld 1,0x800; ler 2,1; ldr 15,2; ste 1,0x808; std 15,0x80C; le 1,0x804",
       "@800=11111111'22222222 f2=33333333'44444444",
       "f1=22222222'22222222 f2=11111111'44444444 f15=11111111'44444444 "
       "@808=11111111'11111111'44444444"},
      // A store that runs off the end of storage stores nothing.
      {"st 1,0(2)", "r1=FFFFFFFF r2=FFFE", "pgm=5 @FFFE=0000"},
      {"l 1,0(2)", "r2=FFFD", "pgm=5 ilen=4"},
  });
}

// Mask 5 is 0101, so ICM replaces the second and fourth bytes: 11223344 with 80FF becomes
// 118033FF, and the leading one bit of 80 gives cc=1. With a zero mask, ICM still checks one byte
// and STCM touches none.
TEST(LoadStore, MovesCharactersUnderMask) {
  expect_cases({
      {"icm 1,5,0x800", "r1=11223344 @800=80FF", "r1=118033FF cc=1"},
      {"icm 1,10,0x800", "r1=FFFFFFFF @800=0080", "r1=00FF80FF cc=2"},
      {"icm 1,1,0x800", "r1=FFFFFFFF cc=3", "r1=FFFFFF00 cc=0"},
      {"icm 1,0,0x800", "@800=FF cc=3", "cc=0"},
      {"icm 1,0,0(2)", "r2=F00000", "pgm=5"},
      {"stcm 1,13,0x800", "r1=11223344", "@800=11224400"},
      {"stcm 1,0,0(2)", "r2=F00000", ""},
      {"clm 1,9,0x800", "r1=11FFFF44 @800=1144 cc=3", "cc=0"},
      {"clm 1,6,0x800", "r1=0080FF00 @800=8100", "cc=1"},
      {"clm 1,15,0x800", "r1=80000000 @800=7FFFFFFF", "cc=2"},
  });
}

// The first LM overwrites its own base, R15, so the address has to be computed before the
// registers change. At FFF8 only two of the four words fit in storage.
TEST(LoadStore, MovesSeveralRegisters) {
  expect_cases({
      {"lm 14,1,0(15)", "r15=800 @800=00000001'00000002'00000003'00000004",
       "r14=1 r15=2 r0=3 r1=4"},
      {"stm 15,0,0x800; stm 3,3,0x808", "r15=1 r0=2 r3=3", "@800=00000001'00000002'00000003'00"},
      // Across a page, the operand takes the general path.
      {"stm 14,1,0xFF8; lm 2,5,0xFF8", "r14=1 r15=2 r0=3 r1=4",
       "r2=1 r3=2 r4=3 r5=4 @FF8=00000001'00000002'00000003'00000004"},
      {"lm 0,3,0(5)", "r5=FFF8 @FFF8=00000001'00000002", "pgm=5"},
      // Nothing is stored unless the whole operand can be.
      {"stm 0,3,0(5)", "r5=FFF8 r0=1 r1=2", "pgm=5"},
  });
}

// A word stored at FFFFFF puts 11 there and 223344 at 0. Instructions wrap too: 4110 at FFFFFE and
// 0007 at 0 form one LA, after which the instruction address is 2.
TEST(LoadStore, OperandsWrapAtSixteenMegabytes) {
  expect_cases(
      {
          {"stm 0,3,0(5); lm 6,9,0(5)", "r5=FFFFFC r0=1 r1=2 r2=3 r3=4",
           "r6=1 r7=2 r8=3 r9=4 @FFFFFC=00000001 @0=00000002'00000003'00000004"},
          {"st 1,0(5); l 2,0(5)", "r5=FFFFFF r1=11223344", "r2=11223344 @FFFFFF=11 @0=223344"},
          {"mvc 0(4,5),0x800", "r5=FFFFFE @800=11223344", "@FFFFFE=1122 @0=3344"},
          {"br 5", "r5=FFFFFE @FFFFFE=4110 @0=0007'0A00", "r1=7 ia=2"},
          {"br 5", "r5=FFFFFE r2=7 @FFFFFE=1812 @0=0A00", "r1=7 ia=0"},
      },
      16 << 20);
}

}  // namespace
}  // namespace tormel::engine::s370x
