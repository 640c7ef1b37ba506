// Floating-point register loads, stores and sign moves, and the FPC instructions, with and without
// the AFP-register control.

#include <gtest/gtest.h>

#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

// CR0 with the AFP-register control on.
#define AFP "c0=40000 "

TEST(S390FloatRegisters, LoadsAndStores) {
  expect_cases({
      {"ld 1,0(7); ldy 2,8(7); le 3,0(7); ley 4,8(7)",
       AFP "r7=3000 @3000=0102030405060708'1112131415161718 f3=AAAAAAAABBBBBBBB "
           "f4=AAAAAAAABBBBBBBB",
       "f1=0102030405060708 f2=1112131415161718 f3=01020304BBBBBBBB f4=11121314BBBBBBBB"},
      {"std 1,0(7); stdy 1,8(7); ste 1,16(7); stey 1,20(7)",
       AFP "r7=3000 f1=0102030405060708",
       "@3000=0102030405060708'0102030405060708'01020304'01020304"},
      {"ldr 1,2; ler 3,2", AFP "f2=0102030405060708 f3=AAAAAAAABBBBBBBB",
       "f1=0102030405060708 f3=01020304BBBBBBBB"},
      {"lzer 1; lzdr 2; lzxr 4", AFP "f1=AAAAAAAABBBBBBBB f2=1 f4=1 f6=1", "f1=BBBBBBBB f2=0 f4=0 f6=0"},
      {".insn rre,0xB3760000,2,0", AFP, "pgm=6"},  // LZXR 2
  });
}

// The sign bit alone changes, whatever the radix of the number.
TEST(S390FloatRegisters, SignsAndTransfers) {
  expect_cases({
      {"lpdfr 1,2; lndfr 3,2; lcdfr 4,2; lcdfr 5,3", AFP "f2=8000000000000001",
       "f1=0000000000000001 f3=8000000000000001 f4=0000000000000001 f5=0000000000000001"},
      {"cpsdr 1,2,3; cpsdr 4,3,2", AFP "f2=8000000000000000 f3=7FF0000000000001",
       "f1=FFF0000000000001 f4=0"},
      {"ldgr 1,2; lgdr 3,1", AFP "r2=0123456789ABCDEF",
       "f1=0123456789ABCDEF r3=0123456789ABCDEF"},
  });
}

TEST(S390FloatRegisters, FloatingPointControl) {
  expect_cases({
      {"sfpc 1; efpc 2; stfpc 0(7)", AFP "r7=3000 r1=F8000003 r2=AAAAAAAA00000000",
       "fpc=F8000003 r2=AAAAAAAAF8000003 @3000=F8000003"},
      {"lfpc 0(7)", AFP "r7=3000 @3000=00000001", "fpc=1"},
      {"srnm 2", AFP "fpc=F8000007", "fpc=F8000002"},
      {"srnmb 7", AFP, "fpc=7"},
      // Modes 4 to 6 and reserved bits are refused.
      {"srnmb 5", AFP, "pgm=6"},
      {"srnmb 0x0F", AFP, "pgm=6"},
      {"sfpc 1", AFP "r1=4", "pgm=6"},
      {"sfpc 1", AFP "r1=01000000", "pgm=6"},
  });
}

// Without the control only registers 0, 2, 4 and 6 exist, and the newer instructions are refused
// too: data exceptions with their code in the assigned locations.
TEST(S390FloatRegisters, AfpRegisterControl) {
  expect_cases({
      {"ld 2,0(7); ldr 4,2; std 6,8(7)", "r7=3000 @3000=0102030405060708",
       "f2=0102030405060708 f4=0102030405060708"},
      {"ld 1,0(7)", "r7=3000", "pgm=7 @90=00000001"},
      {"ldr 0,9", "", "pgm=7 @90=00000001"},
      {"ldgr 0,1", "r1=1", "pgm=7 @90=00000001"},
      {"lcdfr 0,2", "", "pgm=7 @90=00000001"},
      {"sfpc 1", "", "pgm=7 @90=00000002"},
      {"efpc 1", "", "pgm=7 @90=00000002"},
  });
}

#undef AFP

}  // namespace
}  // namespace tormel::engine::s390x
