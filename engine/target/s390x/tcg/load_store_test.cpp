// Loads and stores of general registers. Every register starts with a pattern in its left half, so
// that a 32-bit load that clears it, or a 64-bit one that keeps it, shows.

#include <gtest/gtest.h>

#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

TEST(S390LoadStore, RegisterFormsExtendOrKeepTheLeftHalf) {
  // A case gives the code, the state before and the state expected after it. Bit 32 of the source
  // is one, so the forms differ: LGFR spreads it over the left half, LLGFR clears that half, and
  // LLGTR drops the bit too, leaving 1. In the fourth case r4 and r5 start with ones on the right,
  // which shows that the zero extension really clears them.
  expect_cases({
      {"lr 1,2; lgr 3,2", "r1=AAAAAAAA00000000 r2=1111111180000001",
       "r1=AAAAAAAA80000001 r3=1111111180000001"},
      {"lgfr 1,2; llgfr 3,2; llgtr 4,2", "r2=1111111180000001",
       "r1=FFFFFFFF80000001 r3=80000001 r4=1"},
      {"lgbr 1,2; lghr 3,2; llgcr 4,2; llghr 5,2", "r2=1234567812348081",
       "r1=FFFFFFFFFFFFFF81 r3=FFFFFFFFFFFF8081 r4=81 r5=8081"},
      {"lbr 1,2; lhr 3,2; llcr 4,2; llhr 5,2",
       "r1=AAAAAAAA00000000 r2=1234567812348081 r3=AAAAAAAA00000000 r4=AAAAAAAAFFFFFFFF "
       "r5=AAAAAAAAFFFFFFFF",
       "r1=AAAAAAAAFFFFFF81 r3=AAAAAAAAFFFF8081 r4=AAAAAAAA00000081 r5=AAAAAAAA00008081"},
      {"lrvr 1,2; lrvgr 3,2", "r1=AAAAAAAA00000000 r2=0102030405060708",
       "r1=AAAAAAAA08070605 r3=0807060504030201"},
  });
}

TEST(S390LoadStore, Immediates) {
  // The load-logical cases start from all ones, so a part that is not cleared shows; the insert
  // cases start from 11 bytes, so a part that is not kept shows. LHI and LGHI load the same -2,
  // but only LGHI changes the left half.
  expect_cases({
      {"lhi 1,-2; lghi 2,-2; lgfi 3,-0x80000000", "r1=AAAAAAAA00000000",
       "r1=AAAAAAAAFFFFFFFE r2=FFFFFFFFFFFFFFFE r3=FFFFFFFF80000000"},
      {"llihh 1,0x8001; llihl 2,0x8001; llilh 3,0x8001; llill 4,0x8001",
       "r1=FFFFFFFFFFFFFFFF r2=FFFFFFFFFFFFFFFF r3=FFFFFFFFFFFFFFFF r4=FFFFFFFFFFFFFFFF",
       "r1=8001000000000000 r2=0000800100000000 r3=80010000 r4=8001"},
      {"llihf 1,0x80000001; llilf 2,0x80000001", "r1=FFFFFFFFFFFFFFFF r2=FFFFFFFFFFFFFFFF",
       "r1=8000000100000000 r2=80000001"},
      {"iihh 1,0x8001; iihl 2,0x8001; iilh 3,0x8001; iill 4,0x8001; iihf 5,0x80000001; "
       "iilf 6,0x80000001",
       "r1=1111111111111111 r2=1111111111111111 r3=1111111111111111 r4=1111111111111111 "
       "r5=1111111111111111 r6=1111111111111111",
       "r1=8001111111111111 r2=1111800111111111 r3=1111111180011111 r4=1111111111118001 "
       "r5=8000000111111111 r6=1111111180000001"},
  });
}

TEST(S390LoadStore, LoadsFromStorage) {
  // Each byte has its leftmost bit on, so sign and zero extension differ at every width, and no
  // two bytes are alike, so a wrong offset or order shows.
  constexpr const char* kData = "r7=3000 @3000=8182838485868788";
  // LY reaches 3000 from a base of 4000 with a negative displacement. LRVH reverses 8182 to 8281
  // and replaces just the two rightmost bytes of its register. The loads into the high word must
  // leave the 11111111 on the right alone, even when they extend a single byte.
  expect_cases({
      {"l 1,0(7); lh 2,0(7); lb 3,0(7); llc 4,0(7); llh 5,0(7)",
       "r7=3000 @3000=8182838485868788 r1=AAAAAAAA00000000 r2=AAAAAAAA00000000 "
       "r3=AAAAAAAA00000000 r4=AAAAAAAAFFFFFFFF r5=AAAAAAAAFFFFFFFF",
       "r1=AAAAAAAA81828384 r2=AAAAAAAAFFFF8182 r3=AAAAAAAAFFFFFF81 r4=AAAAAAAA00000081 "
       "r5=AAAAAAAA00008182"},
      {"ly 1,-0x1000(8); lhy 2,4(7)", "r7=3000 r8=4000 @3000=8182838485868788",
       "r1=81828384 r2=FFFF8586"},
      {"lg 1,0(7); lgf 2,0(7); lgh 3,0(7); lgb 4,0(7); llgf 5,0(7); llgh 6,0(7); llgc 8,0(7); "
       "llgt 9,0(7)",
       kData,
       "r1=8182838485868788 r2=FFFFFFFF81828384 r3=FFFFFFFFFFFF8182 r4=FFFFFFFFFFFFFF81 "
       "r5=81828384 r6=8182 r8=81 r9=01828384"},
      {"lrv 1,0(7); lrvg 2,0(7); lrvh 3,0(7)",
       "r7=3000 @3000=8182838485868788 r1=AAAAAAAA00000000 r3=1111111111111111",
       "r1=AAAAAAAA84838281 r2=8887868584838281 r3=1111111111118281"},
      {"lfh 1,0(7); lhh 2,0(7); llhh 3,0(7); lbh 4,0(7); llch 5,0(7)",
       "r7=3000 @3000=8182838485868788 r1=1111111111111111 r2=1111111111111111 "
       "r3=1111111111111111 r4=1111111111111111 r5=1111111111111111",
       "r1=8182838411111111 r2=FFFF818211111111 r3=0000818211111111 r4=FFFFFF8111111111 "
       "r5=0000008111111111"},
  });
}

// A 64-bit value outside the 32-bit range is positive, not an overflow.
TEST(S390LoadStore, LoadAndTestSetsTheCodeFromTheLoadedWidth) {
  // In the first case the loaded word is negative, though the whole register, 7FFFFFFF80000000,
  // would be positive: cc 1 shows that LT tests 32 bits. For LTG the value 100000000 has a zero
  // right word, so cc 2 shows that all 64 bits count. The cases that expect cc 0 start from
  // another code, so leaving it unset would fail.
  expect_cases({
      {"lt 1,0(7)", "r7=3000 @3000=80000000 r1=7FFFFFFF00000000", "r1=7FFFFFFF80000000 cc=1"},
      {"lt 1,0(7)", "r7=3000 r1=FFFFFFFF00000001 cc=1", "r1=FFFFFFFF00000000 cc=0"},
      {"ltg 1,0(7)", "r7=3000 @3000=0000000100000000", "r1=100000000 cc=2"},
      {"ltg 1,0(7)", "r7=3000 @3000=8000000000000000", "r1=8000000000000000 cc=1"},
      {"ltg 1,0(7)", "r7=3000 r1=5 cc=2", "r1=0 cc=0"},
      {"ltgf 1,0(7)", "r7=3000 @3000=FFFFFFFF", "r1=FFFFFFFFFFFFFFFF cc=1"},
  });
}

TEST(S390LoadStore, InsertsAndComparesUnderMask) {
  constexpr const char* kAs = "r7=3000 @3000=8182 r1=AAAAAAAAAAAAAAAA";
  // Mask 5 is 0101, so the two storage bytes go to the second and fourth bytes of the right word,
  // giving AA81AA82. The code is 1 if the leftmost inserted bit is one, 2 if it is zero but the
  // value is not, and 0 for a zero value or an empty mask. CLM compares register with storage:
  // 0103 against 0102 is high, cc 2.
  expect_cases({
      {"ic 1,0(7); icy 2,1(7)", "r7=3000 @3000=8182 r1=AAAAAAAAAAAAAAAA r2=AAAAAAAAAAAAAAAA",
       "r1=AAAAAAAAAAAAAA81 r2=AAAAAAAAAAAAAA82"},
      {"icm 1,5,0(7)", kAs, "r1=AAAAAAAAAA81AA82 cc=1"},
      {"icmy 1,12,0(7)", kAs, "r1=AAAAAAAA8182AAAA cc=1"},
      {"icmh 1,9,0(7)", kAs, "r1=81AAAA82AAAAAAAA cc=1"},
      {"icm 1,0,0(7)", "r7=3000 r1=AAAAAAAAAAAAAAAA cc=1", "cc=0"},
      {"icm 1,3,0(7)", "r7=3000 @3000=0001 r1=AAAAAAAAAAAAAAAA", "r1=AAAAAAAAAAAA0001 cc=2"},
      {"icm 1,3,0(7)", "r7=3000 @3000=0000 r1=AAAAAAAAAAAAAAAA cc=1", "r1=AAAAAAAAAAAA0000 cc=0"},
      // The left word of the register is never compared by CLM.
      {"clm 1,3,0(7)", "r7=3000 @3000=0102 r1=FFFFFFFF00000103", "cc=2"},
      {"clmy 1,8,0(7)", "r7=3000 @3000=02 r1=01000000", "cc=1"},
      {"clmh 1,8,0(7)", "r7=3000 @3000=02 r1=0200000000000000", "cc=0"},
  });
}

TEST(S390LoadStore, Stores) {
  // Each store begins where the one before it ends, so a store that is too wide or misplaced
  // damages its neighbour. Mask 10 is 1010 and picks 05 and 07 from the right word; mask 5 picks
  // 02 and 04 from the left; mask 0 stores nothing. The negative immediates must be sign-extended
  // to the width stored: -4 fills eight bytes as FFFFFFFFFFFFFFFC.
  expect_cases({
      {"st 1,0(7); sty 1,4(7); stg 1,8(7); sth 1,16(7); sthy 1,18(7); stc 1,20(7); stcy 1,21(7)",
       "r7=3000 r1=0102030405060708",
       "@3000=05060708'05060708'0102030405060708'0708'0708'08'08"},
      {"stfh 1,0(7); sthh 1,4(7); stch 1,6(7)", "r7=3000 r1=0102030405060708",
       "@3000=01020304'0304'04"},
      {"strv 1,0(7); strvg 1,4(7); strvh 1,12(7)", "r7=3000 r1=0102030405060708",
       "@3000=08070605'0807060504030201'0807"},
      {"stcm 1,10,0(7); stcmh 1,5,2(7); stcmy 1,0,4(7)", "r7=3000 r1=0102030405060708",
       "@3000=0507'0204"},
      {"mvi 0(7),0x81; mviy 1(7),0x82; mvhhi 2(7),-2; mvhi 4(7),-3; mvghi 8(7),-4", "r7=3000",
       "@3000=8182FFFE'FFFFFFFD'FFFFFFFFFFFFFFFC"},
  });
}

// The registers wrap from 15 to 0. A load changes no register unless all of its operand can be
// fetched.
TEST(S390LoadStore, MultipleRegisters) {
  constexpr const char* kData = "r7=3000 @3000=0102030405060708'1112131415161718";
  // LMG 15,0 loads two registers, r15 and then r0, while LMY 8,8 loads one. In the page-crossing
  // case, STMG begins eight bytes before 4000 and goes on for 24 bytes after it. LMY there splits
  // a single register: 0304 comes from 4FFE and 1112 from 5000. In the last two cases the first
  // eight bytes end at FFFF and the second register's begin at 10000, which gives the addressing
  // exception, code 5.
  expect_cases({
      {"lm 1,2,0(7); lmh 3,4,0(7); lmg 5,6,0(7)",
       "r7=3000 @3000=0102030405060708'1112131415161718 r1=AAAAAAAA00000000 "
       "r2=AAAAAAAA00000000 r3=BBBBBBBBCCCCCCCC r4=BBBBBBBBCCCCCCCC",
       "r1=AAAAAAAA01020304 r2=AAAAAAAA05060708 r3=01020304CCCCCCCC r4=05060708CCCCCCCC "
       "r5=0102030405060708 r6=1112131415161718"},
      {"lmg 15,0,0(7); lmy 8,8,8(7)", kData,
       "r15=0102030405060708 r0=1112131415161718 r8=11121314"},
      {"stm 15,0,0(7); stmh 1,1,8(7); stmg 15,0,16(7); stmy 2,2,32(7)",
       "r7=3000 r15=0102030405060708 r0=1112131415161718 r1=2122232425262728 r2=3132333435363738",
       "@3000=05060708'15161718'21222324'00000000'0102030405060708'1112131415161718'35363738"},
      // Across a page, the operand takes the general path, in every width.
      {"stmg 14,1,0xFF8(7); stmh 14,15,0x1FFC(7); lmh 2,3,0xFFC(7); lmg 4,5,0xFF8(7); "
       "lmy 6,6,0x1FFE(7)",
       "r7=3000 r14=0102030405060708 r15=1112131415161718 r0=2122232425262728 "
       "r1=3132333435363738",
       "@3FF8=0102030405060708'1112131415161718'2122232425262728'3132333435363738 "
       "@4FFC=01020304'11121314 r2=0506070800000000 r3=1112131400000000 r4=0102030405060708 "
       "r5=1112131415161718 r6=03041112"},
      {"lmg 1,2,0(8)", "r8=FFF8", "pgm=5"},
      {"stmg 1,2,0(8)", "r8=FFF8 r1=1 r2=2", "pgm=5"},
  });
}

// LOAD ADDRESS leaves the left half of the register alone below the 64-bit mode, and clears the
// bits left of the address.
TEST(S390LoadStore, AddressesFollowTheAddressingMode) {
  // The sum FFFFFFFE + 1 is the same in the first three cases: 24-bit mode keeps 00FFFFFF, 31-bit
  // mode 7FFFFFFF, and 64-bit mode, used when no mask is given, the whole FFFFFFFF with the left
  // half replaced. The code starts at 2000, so .+8 is 2008, and .-0x4000 wraps below zero.
  expect_cases({
      {"la 1,1(2)", "mask=0 r1=AAAAAAAAAAAAAAAA r2=FFFFFFFE", "r1=AAAAAAAA00FFFFFF"},
      {"la 1,1(2)", "mask=0000000080000000 r1=AAAAAAAAAAAAAAAA r2=FFFFFFFE",
       "r1=AAAAAAAA7FFFFFFF"},
      {"la 1,1(2)", "r1=AAAAAAAAAAAAAAAA r2=FFFFFFFE", "r1=FFFFFFFF"},
      {"lay 1,-1(2)", "r2=0", "r1=FFFFFFFFFFFFFFFF"},
      {"lay 1,-1(2)", "mask=0000000080000000 r1=AAAAAAAAAAAAAAAA r2=0", "r1=AAAAAAAA7FFFFFFF"},
      {"larl 1,.+8", "mask=0 r1=AAAAAAAAAAAAAAAA", "r1=AAAAAAAA00002008"},
      {"larl 1,.-0x4000", "", "r1=FFFFFFFFFFFFE000"},
  });
}

// The access register names the space: primary, secondary or home by the PSW, or in the
// access-register mode the base register's space.
TEST(S390LoadStore, AddressesNameTheirSpace) {
  // The 4000, 8000 and C000 in the mask select the access-register, secondary and home modes; no
  // mask means primary. The first case ignores a2=7 and still overwrites a1. LAEY without a base
  // must give 0 although a1 holds 7. The home case runs in 31-bit mode, so r1 keeps its left half.
  expect_cases({
      {"lae 1,4(2)", "r2=3000 a1=5 a2=7", "r1=3004 a1=0"},
      {"lae 1,4(2)", "mask=0000400180000000 r2=3000 a2=7", "r1=3004 a1=7"},
      {"laey 1,4", "mask=0000400180000000 a1=7", "r1=4 a1=0"},
      {"laey 1,4(2)", "mask=0000800180000000 r2=3000", "r1=3004 a1=1"},
      {"lae 1,4(2)", "mask=0000C00080000000 r1=AAAAAAAAAAAAAAAA r2=3000",
       "r1=AAAAAAAA00003004 a1=2"},
  });
}

TEST(S390LoadStore, RelativeLong) {
  // The eleven 6-byte instructions and the SVC end at 2044, so the alignment puts `data` at 2048
  // and the first store at 2050. The SVC ends the run before the data could be taken for
  // instructions. Relative operands must be aligned to their size: 2004 is no multiple of 8 and
  // 2002 none of 4, hence the specification exception, code 6.
  expect_cases({
      {"lrl 1,data; lgrl 2,data; lgfrl 3,data; llgfrl 4,data; lhrl 5,data; lghrl 6,data; "
       "llhrl 8,data; llghrl 9,data; strl 1,data+8; stgrl 2,data+16; sthrl 1,data+24; svc 0; "
       ".align 8; data: .quad 0x8182838485868788",
       "r1=AAAAAAAA00000000 r5=AAAAAAAA00000000 r8=AAAAAAAA00000000",
       "r1=AAAAAAAA81828384 r2=8182838485868788 r3=FFFFFFFF81828384 r4=81828384 "
       "r5=AAAAAAAAFFFF8182 r6=FFFFFFFFFFFF8182 r8=AAAAAAAA00008182 r9=8182 "
       "@2050=81828384'00000000'8182838485868788'8384"},
      {"lgrl 1,.+4", "", "pgm=6"},
      {"lrl 1,.+2", "", "pgm=6"},
  });
}

}  // namespace
}  // namespace tormel::engine::s390x
