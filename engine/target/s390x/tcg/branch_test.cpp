// Branches, EXECUTE and the addressing-mode instructions. Where a branch is taken, the instruction
// behind it leaves its register untouched.

#include <gtest/gtest.h>

#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

constexpr const char* k24 = "mask=0 ";
constexpr const char* k31 = "mask=0000000080000000 ";

// The links of BRANCH AND LINK and BRANCH AND SAVE in each addressing mode: the left half stays
// below the 64-bit mode, and in the 24-bit mode BAL and BALR put the instruction length code, the
// condition code and the program mask left of the address.
TEST(S390Branch, LinksFollowTheAddressingMode) {
  expect_cases({
      {"balr 1,0", "mask=0 cc=2 pm=5 r1=AAAAAAAAAAAAAAAA", "r1=AAAAAAAA65002002"},
      {"bal 1,4(10)", "mask=0 cc=1 r10=2000 r1=AAAAAAAAAAAAAAAA", "r1=AAAAAAAA90002004"},
      {"balr 1,0", "mask=0000000080000000 r1=AAAAAAAAAAAAAAAA", "r1=AAAAAAAA80002002"},
      {"balr 1,0", "r1=AAAAAAAAAAAAAAAA", "r1=2002"},
      {"basr 1,0", "mask=0 r1=AAAAAAAAAAAAAAAA", "r1=AAAAAAAA00002002"},
      {"bas 1,4(10)", "mask=0000000080000000 r10=2000 r1=AAAAAAAAAAAAAAAA", "r1=AAAAAAAA80002004"},
      {"bras 1,.+4", "r1=AAAAAAAAAAAAAAAA", "r1=2004"},
      {"brasl 1,t; lghi 3,1; t: lghi 4,1", "", "r1=2006 r4=1"},
      // The target is taken before the link replaces it.
      {"basr 2,2; svc 1; t: lghi 4,1", "r2=2004", "r2=2002 r4=1"},
  });
}

TEST(S390Branch, TargetsWrapToTheAddressingMode) {
  expect_cases({
      {"br 2; lghi 3,1; lghi 4,1", "mask=0000000080000000 r2=FFFFFFFF80002006", "r4=1"},
      {"br 2; lghi 3,1; lghi 4,1", "mask=0 r2=FFFFFFFFFF002006", "r4=1"},
      {"bc 8,8(10); lghi 3,1; lghi 4,1", "r10=2000 cc=0", "r4=1"},
      {"bc 7,8(10); lghi 3,1; lghi 4,1", "r10=2000 cc=0", "r3=1 r4=1"},
      {"brcl 15,t; lghi 3,1; t: lghi 4,1", "", "r4=1"},
      {"bcr 15,0; lghi 3,1", "", "r3=1"},
  });
}

// The 32-bit forms count and compare the right halves.
TEST(S390Branch, CountsAndIndexes) {
  expect_cases({
      {"bctr 1,0; bctgr 2,0", "r1=100000000 r2=0", "r1=1FFFFFFFF r2=FFFFFFFFFFFFFFFF"},
      {"loop: brct 1,loop", "r1=AAAAAAAA00000003", "r1=AAAAAAAA00000000"},
      {"bct 1,0(10)", "r10=2000 r1=5555555500000003", "r1=5555555500000000"},
      {"bctg 1,0(10)", "r10=2000 r1=3", "r1=0"},
      {"bxh 1,2,8(10); lghi 5,1; lghi 6,1", "r10=2000 r1=AAAAAAAA00000010 r2=1 r3=10",
       "r1=AAAAAAAA00000011 r6=1"},
      // Signed: the sum wraps to a negative word, but is a positive doubleword.
      {"bxle 1,2,8(10); lghi 5,1; lghi 6,1", "r10=2000 r1=7FFFFFFF r2=1 r3=0",
       "r1=80000000 r6=1"},
      {"bxleg 1,2,0xA(10); lghi 5,1; lghi 6,1", "r10=2000 r1=7FFFFFFF r2=1 r3=0",
       "r1=80000000 r5=1 r6=1"},
      {"bxhg 1,2,0xA(10); lghi 5,1; lghi 6,1", "r10=2000 r1=7FFFFFFFFFFFFFFF r2=1 r3=0",
       "r1=8000000000000000 r5=1 r6=1"},
      {"brxh 1,2,t; lghi 5,1; t: lghi 6,1", "r1=FFFFFFFF r2=2 r3=0", "r1=1 r6=1"},
      {"brxle 1,3,t; lghi 5,1; t: lghi 6,1", "r1=1 r3=5", "r1=6 r5=1 r6=1"},
      // The limit is read before the sum replaces it.
      {"brxh 3,2,t; lghi 5,1; t: lghi 6,1", "r2=1 r3=5", "r3=6 r6=1"},
      {"brxhg 1,2,t; lghi 5,1; t: lghi 6,1", "r1=100000000 r2=0 r3=FFFFFFFF", "r6=1"},
      {"brxlg 1,2,t; lghi 5,1; t: lghi 6,1", "r1=100000000 r2=0 r3=FFFFFFFF",
       "r5=1 r6=1"},
  });
}

TEST(S390Branch, AddressingModes) {
  expect_cases({
      {"tam", "", "cc=3"},
      {"sam24; tam", "", "cc=0"},
      {"sam31; la 1,0(2); tam", "r2=FFFFFFFFFFFFFFFF", "r1=7FFFFFFF cc=1"},
      {"sam64; tam", "mask=0", "cc=3"},
      // BRANCH AND SET MODE: bit 32 of R2 asks for the 31-bit mode, bit 63 for the 64-bit one.
      {"larl 2,t; iilh 2,0x8000; bsm 1,2; svc 1; t: tam", "r1=AAAAAAAAAAAAAAAA",
       "r1=AAAAAAAAAAAAAAAB r2=8000200E cc=1"},
      {"larl 2,t; la 2,1(2); bsm 0,2; svc 1; t: tam", "mask=0000000080000000", "r2=200F cc=3"},
      {"bsm 1,0", "mask=0000000080000000 r1=AAAAAAAA2AAAAAAA", "r1=AAAAAAAAAAAAAAAA"},
      {"bsm 1,0", "mask=0 r1=AAAAAAAAAAAAAAAA", "r1=AAAAAAAA2AAAAAAA"},
      {"larl 2,t; iilh 2,0x8000; bassm 1,2; svc 1; t: tam", "r1=AAAAAAAAAAAAAAAA",
       "r1=200D r2=8000200E cc=1"},
      {"bassm 1,0", "mask=0000000080000000 r1=AAAAAAAAAAAAAAAA", "r1=AAAAAAAA80002002"},
  });
}

// The target of EXECUTE runs with the modifier ORed into its second byte, branches relative to its
// own address, and links to the instruction behind the EXECUTE.
TEST(S390Branch, Execute) {
  expect_cases({
      {"lghi 1,0x30; ex 1,0xA(10); svc 0; lr 0,1", "r10=2000 r3=AAAAAAAA00000000",
       "r1=30 r3=AAAAAAAA00000030"},
      {"lghi 1,0x30; exrl 1,t; svc 0; t: lr 0,1", "r3=AAAAAAAA00000000",
       "r1=30 r3=AAAAAAAA00000030"},
      {"exrl 0,t; lghi 5,1; svc 0; t: j u; svc 1; u: lghi 6,1", "", "r6=1"},
      {"exrl 0,t; svc 0; t: bras 1,u; u: lghi 6,1", "", "r1=2006 r6=1"},
      {"exrl 0,.", "", "pgm=3"},
  });
}

}  // namespace
}  // namespace tormel::engine::s390x
