// Comparisons that branch or trap, at both widths.

#include <gtest/gtest.h>

#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

// The base of B4 D4 is R9. -1 is low with signs and high without; a branch that is taken skips the
// ALSIHN behind it, which changes no condition code. Nor does the comparison.
TEST(CompareBranch, BranchesOnTheOutcome) {
  constexpr auto kOperands = "r1=FFFFFFFFFFFFFFFF r2=1 r9=2000 cc=3";
  expect_cases({
      {"cgrj 1,2,4,0f; alsihn 3,1; 0: clgrj 1,2,12,1f; alsihn 4,1; 1: alsihn 0,0", kOperands,
       "r4=100000000"},
      {"cgrb 1,2,4,0f-0x2000(9); alsihn 3,1; 0: clgrb 1,2,12,1f-0x2000(9); alsihn 4,1; 1: alsihn "
       "0,0",
       kOperands, "r4=100000000"},
      {"cgij 1,-1,8,0f; alsihn 3,1; 0: clgij 1,255,12,1f; alsihn 4,1; 1: alsihn 0,0", kOperands,
       "r4=100000000"},
      {"cgib 1,-1,8,0f-0x2000(9); alsihn 3,1; 0: clgib 1,255,12,1f-0x2000(9); alsihn 4,1; 1: "
       "alsihn 0,0",
       kOperands, "r4=100000000"},
      // The 32-bit forms compare bits 32-63 alone.
      {"crj 1,2,8,0f; alsihn 3,1; 0: clrj 1,2,8,1f; alsihn 4,1; 1: alsihn 0,0",
       "r1=00000001FFFFFFFF r2=FFFFFFFFFFFFFFFF", ""},
      {"cij 1,-1,8,0f; alsihn 3,1; 0: clij 1,255,2,1f; alsihn 4,1; 1: alsihn 0,0",
       "r1=12345678FFFFFFFF", ""},
      {"crb 1,2,2,0f-0x2000(9); alsihn 3,1; 0: clrb 1,2,2,1f-0x2000(9); alsihn 4,1; 1: alsihn 0,0",
       "r1=1 r2=FFFFFFFF00000000 r9=2000", ""},
      {"cib 1,0,4,0f-0x2000(9); alsihn 3,1; 0: clib 1,0,2,1f-0x2000(9); alsihn 4,1; 1: alsihn 0,0",
       "r1=80000000 r9=2000", ""},
      // Backwards, as a loop.
      {"0: aghi 1,1; cgij 1,5,4,0b", "", "r1=5 cc=2"},
      {"0: alsihn 2,1; brcth 1,0b", "r1=0000000300000005", "r1=5 r2=300000000"},
  });
}

// A trap is a data exception with the code FF.
TEST(CompareBranch, Traps) {
  constexpr auto kOperands = "r1=FFFFFFFFFFFFFFFF r2=1 cc=3";
  expect_cases({
      {"cgrt 1,2,10; clgrt 1,2,12; cgit 1,-1,6; clgit 1,0xFFFF,12", kOperands, ""},
      {"cgrt 1,2,4", kOperands, "pgm=7 ilen=4 @90=000000FF"},
      {"cgrt 1,2,4", "r1=FFFFFFFFFFFFFFFF r2=1 c0=40000 fpc=01020304",
       "pgm=7 fpc=0102FF04 @90=000000FF"},
      {"clgrt 1,2,2", kOperands, "pgm=7 @90=000000FF"},
      {"cgit 1,1,4", kOperands, "pgm=7 ilen=6 @90=000000FF"},
      {"clgit 1,0xFFFF,2", kOperands, "pgm=7 @90=000000FF"},
      {"cit 1,0,8", "r1=FFFFFFFF00000000", "pgm=7 @90=000000FF"},
      // The 32-bit forms compare bits 32-63 alone: only the last one traps.
      {"crt 1,2,6; clrt 1,2,6; cit 1,-1,6; alsihn 3,1; clfit 1,0xFFFF,6",
       "r1=00000001FFFFFFFF r2=FFFFFFFF", "r3=100000000 pgm=7 @90=000000FF"},
  });
}

}  // namespace
}  // namespace tormel::engine::s390x
