// The extension instructions on general registers and fixed-length storage operands.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/target/s370x/testing/instruction_case.h"

namespace tormel::engine::s370x {
namespace {

// Here pm=8 turns on the fixed-point-overflow interruption; without it an overflow shows only as
// code 3. The result is stored in both cases. The agsi rows carry and borrow across the two words
// of the doubleword, and asi at 0x801 needs no alignment.
TEST(ExtensionArithmetic, Signed) {
  expect_cases({
      {"ahi 1,-2", "r1=1", "r1=FFFFFFFF cc=1"},
      {"ahi 1,1", "r1=7FFFFFFF pm=8", "r1=80000000 cc=3 pgm=8"},
      {"afi 1,-0x80000000", "r1=FFFFFFFF pm=8", "r1=7FFFFFFF cc=3 pgm=8"},
      {"ay 1,-4(2,3)", "r1=7FFFFFFF r2=800 r3=4 @800=00000001 pm=8", "r1=80000000 cc=3 pgm=8"},
      {"ahy 1,0x8000; shy 2,0x8000; sy 3,0x8000", "@8000=FFFE0000",
       "r1=FFFFFFFE r2=2 r3=20000 cc=2"},
      {"ark 1,2,3; srk 4,2,3", "r2=5 r3=7", "r1=C r4=FFFFFFFE cc=1"},
      {"ahik 1,2,-5", "r1=9 r2=5 cc=3", "r1=0 cc=0"},
      {"asi 0x801,-1", "@801=80000000", "@801=7FFFFFFF cc=3"},
      {"agsi 0x800,1", "@800=00000000FFFFFFFF", "@800=0000000100000000 cc=2"},
      {"agsi 0x800,-2", "", "@800=FFFFFFFFFFFFFFFE cc=1"},
      {"lt 1,0x800", "@800=80000000", "r1=80000000 cc=1"},
      {"srak 1,2,4", "r2=80000000", "r1=F8000000 cc=1"},
      {"slak 1,2,1", "r2=40000001", "r1=2 cc=3"},
  });
}

// A signed form in which the first operand lies at {a} and the second at {b} or, as an immediate,
// {i}; the result goes to {r}. The fields are as wide as the form's operands.
struct SignedForm {
  // The instruction, with {i} in the forms that have an immediate operand.
  const char* source;
  const char* before;
  // What must differ afterwards. In the laa row this includes r1, which receives the old storage
  // operand {a} while {r} goes to storage.
  const char* changes;
  // Also the width of the first operand, since {a} is written with the same number of digits.
  int result_bits;  // 32 or 64
  int second_bits;  // 8, 16, 32 or 64
  bool subtract;
};

std::string hex(int64_t value, int bits) {
  // Cuts a negative number to its field, so that -1 in 8 bits is FF and not sixteen digits. The
  // 64-bit case stands apart because a shift by 64 is undefined. The result is padded to bits / 4
  // digits, as storage images need their leading zeros.
  const uint64_t field = bits == 64 ? value : value & ((uint64_t{1} << bits) - 1);
  return fmt::format("{:0{}X}", field, bits / 4);
}

// Every signed addition and subtraction on the edges of its operands, against host arithmetic:
// an overflow gives condition code 3 and, with the program mask's bit on, a fixed-point-overflow
// interruption after the result is in place. With the bit off (above) there is none.
TEST(ExtensionArithmetic, SignedOverflowInterruptsWhenTheMaskAllows) {
  const SignedForm forms[] = {
      {"ar 1,2", "r1={a} r2={b}", "r1={r}", 32, 32, false},
      {"ahi 1,{i}", "r1={a}", "r1={r}", 32, 16, false},
      {"afi 1,{i}", "r1={a}", "r1={r}", 32, 32, false},
      {"ay 1,0x800", "r1={a} @800={b}", "r1={r}", 32, 32, false},
      {"ahy 1,0x800", "r1={a} @800={b}", "r1={r}", 32, 16, false},
      {"ark 1,2,3", "r2={a} r3={b}", "r1={r}", 32, 32, false},
      {"ahik 1,2,{i}", "r2={a}", "r1={r}", 32, 16, false},
      {"asi 0x800,{i}", "@800={a}", "@800={r}", 32, 8, false},
      {"agsi 0x800,{i}", "@800={a}", "@800={r}", 64, 8, false},
      {"laa 1,3,0x800", "@800={a} r3={b}", "@800={r} r1={a}", 32, 32, false},
      {"sy 1,0x800", "r1={a} @800={b}", "r1={r}", 32, 32, true},
      {"shy 1,0x800", "r1={a} @800={b}", "r1={r}", 32, 16, true},
      {"srk 1,2,3", "r2={a} r3={b}", "r1={r}", 32, 32, true},
  };
  // Each form meets four first and four second operands: the largest, the smallest, -1 and 1. They
  // reach overflow in both directions, a zero result, and ordinary results of either sign.
  for (const SignedForm& form : forms) {
    const int64_t first_max = form.result_bits == 64 ? INT64_MAX : INT32_MAX;
    // The second operand has limits of its own: 127 and -128 for asi, whose first operand has 32
    // bits. The 64-bit limit is named because 1 shifted left by 63 does not fit in int64_t.
    const int64_t second_max =
        form.second_bits == 64 ? INT64_MAX : (int64_t{1} << (form.second_bits - 1)) - 1;
    for (const int64_t a : {first_max, -first_max - 1, int64_t{-1}, int64_t{1}}) {
      for (const int64_t b : {second_max, -second_max - 1, int64_t{-1}, int64_t{1}}) {
        // Computed in 128 bits, since INT64_MAX + 127 from the agsi row would overflow the host's
        // own 64-bit arithmetic.
        const __int128 exact = form.subtract ? __int128{a} - b : __int128{a} + b;
        const bool overflow = exact > first_max || exact < -first_max - 1;
        // Keeps the low 64 bits, so INT64_MAX + 1 becomes INT64_MIN, as the instruction stores it.
        // A 32-bit result is cut later, by hex.
        const auto result = static_cast<int64_t>(exact);
        // Overflow is tested first because it decides the code whatever the sign. INT32_MAX + 1 is
        // positive here and negative in the register, but the code is 3.
        const int cc = overflow ? 3 : result == 0 ? 0 : result < 0 ? 1 : 2;
        const auto fill = [&](const char* text) {
          // The immediate is written in decimal with its sign, as the assembler takes it, and the
          // others as hexadecimal images. A form may leave out arguments that it does not use.
          return fmt::format(fmt::runtime(text), fmt::arg("a", hex(a, form.result_bits)),
                             fmt::arg("b", hex(b, form.second_bits)), fmt::arg("i", b),
                             fmt::arg("r", hex(result, form.result_bits)));
        };
        // The rows are built in a loop, so a failure needs the form and its operands named.
        SCOPED_TRACE(fmt::format("{} a={} b={}", form.source, a, b));
        const std::string source = fill(form.source);
        const std::string before = fill(form.before);
        const std::string changes = fmt::format("{} cc={}", fill(form.changes), cc);
        // For ahi with a = 7FFFFFFF and b = 1 this expects r1=80000000, cc=3 and pgm=8: the
        // interruption must not suppress the result or the code.
        expect_cases({{source, before + " pm=8", changes + (overflow ? " pgm=8" : "")}});
      }
    }
  }
  // The left shifts keep the sign; a bit unlike it shifted out is an overflow.
  expect_cases({
      {"slak 1,2,1", "r2=40000001 pm=8", "r1=2 cc=3 pgm=8"},
      {"slak 1,2,1", "r2=C0000001 pm=8", "r1=80000002 cc=1"},
  });
}

// The code combines carry and zero: 0 and 1 are zero and nonzero without a carry, 2 and 3 the same
// with one. A subtraction carries when it does not borrow, so 0 - 0 gives 2 and 1 - 2 gives 1. The
// alcr, alc, slbr and slb rows take the carry from the code before them: FFFFFFFF + 0 + 1 is 0
// with a carry, which then makes 0 + 4 + 1 = 5.
TEST(ExtensionArithmetic, Logical) {
  expect_cases({
      {"alfi 1,0xFFFFFFFF", "r1=1", "r1=0 cc=2"},
      {"slfi 1,2", "r1=1", "r1=FFFFFFFF cc=1"},
      {"aly 1,0x800; sly 2,0x800", "r2=5 @800=00000002", "r1=2 r2=3 cc=3"},
      {"alrk 1,2,3", "r2=FFFFFFFF r3=2", "r1=1 cc=3"},
      {"slrk 1,2,3", "r1=1", "r1=0 cc=2"},
      {"alhsik 1,2,-1", "r2=5", "r1=4 cc=3"},
      {"alsi 0x800,-1", "", "@800=FFFFFFFF cc=1"},
      {"algsi 0x800,1", "@800=FFFFFFFFFFFFFFFF", "@800=0000000000000000 cc=2"},
      {"alcr 1,2; alc 3,0x800", "r1=FFFFFFFF @800=00000004 cc=2", "r1=0 r3=5 cc=1"},
      {"slbr 1,2", "r1=5 r2=5 cc=1", "r1=FFFFFFFF"},
      {"slb 1,0x800", "r1=5 @800=00000005 cc=3", "r1=0 cc=2"},
  });
}

// Products and dividends of 64 bits lie in an even-odd pair, so an odd first register is a
// specification exception. With signs 2 * FFFFFFFF is -2, without them 1FFFFFFFE. A quotient must
// fit in 32 bits: 2^33 / 2 does not, and ends in the same interruption as a zero divisor.
TEST(ExtensionArithmetic, MultipliesAndDivides) {
  expect_cases({
      {"ms 1,0x800; msy 2,0x800; mhy 3,0x802", "r1=2 r2=3 r3=4 @800=4000FFFF",
       "r1=8001FFFE r2=C002FFFD r3=FFFFFFFC"},
      {"mhi 1,-3; msfi 2,0x10001; msr 3,4", "r1=2 r2=3 r3=4 r4=5", "r1=FFFFFFFA r2=30003 r3=14"},
      {"mfy 2,0x800; ml 4,0x800", "r3=2 r5=2 @800=FFFFFFFF",
       "r2=FFFFFFFF r3=FFFFFFFE r4=1 r5=FFFFFFFE"},
      {"mlr 2,3", "r3=FFFFFFFF", "r2=FFFFFFFE r3=1"},
      {".insn rre,0xB9960000,1,2", "", "pgm=6"},  // MLR
      {"dlr 2,4", "r2=FFFFFFFE r3=5 r4=FFFFFFFF", "r2=4 r3=FFFFFFFF"},
      {"dlr 2,4", "r2=2 r4=2", "pgm=9"},
      {"dl 2,0x800", "", "pgm=9"},
      {"dl 2,0x800", "r3=7 @800=00000002", "r2=1 r3=3"},
  });
}

// Each pair of operands is ordered one way with signs and the other way without.
TEST(ExtensionArithmetic, Compares) {
  // The code starts at 3 in the rows that expect equality, so that 0 must have been set. The
  // instructions start at 0x200, and .+0x600 is thus 0x800. A relative word operand must lie on a
  // word boundary, which 0x802 does not, though it serves for a halfword.
  expect_cases({
      {"chi 1,-1", "r1=1", "cc=2"},
      {"cfi 1,-1", "r1=1", "cc=2"},
      {"clfi 1,0xFFFFFFFF", "r1=1", "cc=1"},
      {"cy 1,0x800", "r1=1 @800=80000000", "cc=2"},
      {"cly 1,0x800", "r1=1 @800=80000000", "cc=1"},
      {"chy 1,0x800", "r1=FFFF8000 @800=8000 cc=3", "cc=0"},
      {"crl 1,.+0x600", "r1=1 @800=80000000", "cc=2"},
      {"clrl 1,.+0x600", "r1=10000 @800=80000000", "cc=1"},
      {"chrl 1,.+0x602", "r1=FFFF8000 @802=8000 cc=3", "cc=0"},
      {"clhrl 1,.+0x602", "r1=8000 @802=8000 cc=3", "cc=0"},
      {"crl 1,.+0x602", "", "pgm=6"},
      {"chhsi 0x800,-1", "@800=0001", "cc=2"},
      {"clhhsi 0x800,0x8000", "@800=0001", "cc=1"},
      {"chsi 0x800,-1", "@800=FFFFFFFE", "cc=1"},
      {"clfhsi 0x800,0xFFFF", "@800=00010000", "cc=2"},
      {"cghsi 0x800,-2", "@800=FFFFFFFFFFFFFFFE cc=3", "cc=0"},
      {"clghsi 0x800,0xFFFF", "@800=0000000100000000", "cc=2"},
  });
}

// The halfword forms set the code from their own half: nilh leaves r1=5678 with code 0, as the
// high half became zero. When the bits under a test mask are mixed, the leftmost of them chooses
// between code 1 and 2. A rotation by 36 acts as one by 4, but a shift by 32 clears the register.
TEST(ExtensionLogical, WorksOnHalvesAndWords) {
  expect_cases({
      {"iilh 1,0x8001; iill 2,0x8001; llilh 3,0x8001; llill 4,0x8001",
       "r1=12345678 r2=12345678 r3=12345678 r4=12345678",
       "r1=80015678 r2=12348001 r3=80010000 r4=8001"},
      {"nill 2,0xFF00; nilh 1,0x8000", "r1=12345678 r2=12345678 cc=3", "r1=5678 r2=12345600 cc=0"},
      {"oilh 1,0x8001; oill 2,0x8001", "r2=1", "r1=80010000 r2=8001 cc=1"},
      {"nilf 1,0xC000000C; oilf 2,0xC000000C; xilf 3,0xC000000C", "r1=A r2=A r3=A",
       "r1=8 r2=C000000E r3=C0000006 cc=1"},
      {"ny 1,0x800; oy 2,0x800; xy 3,0x800", "r1=A r2=A r3=A @800=0000000C", "r1=8 r2=E r3=6 cc=1"},
      {"nrk 1,4,5; ork 2,4,5; xrk 3,4,5", "r4=A r5=C", "r1=8 r2=E r3=6 cc=1"},
      {"tmll 1,0", "r1=FFFF cc=3", "cc=0"},
      {"tmll 1,0x0101", "r1=FFFF0001", "cc=1"},
      {"tmlh 1,0x8001", "r1=8000FFFF", "cc=2"},
      {"tmlh 1,0x8001", "r1=FFFF0000", "cc=3"},
      {"rll 1,4,36; sllk 2,4,4; srlk 3,4,4; sllk 5,4,32", "r4=80000011 r5=1",
       "r1=118 r2=110 r3=8000001 r5=0"},
  });
}

// The operand bytes have their high bits on, so sign and zero extension give different results.
// The inserting forms must keep the rest of the register, as lrvh keeps 1234. The mvhi at 0x803 is
// unaligned, and the zero bytes around it must survive. FFFFFF85 is -123, packed as 123D.
TEST(ExtensionLoadStore, ExtendsAndReverses) {
  expect_cases({
      {"lhi 1,-2; iilf 2,0x80000001; llilf 3,0x80000002", "",
       "r1=FFFFFFFE r2=80000001 r3=80000002"},
      {"lbr 1,5; lhr 2,5; llcr 3,5; llhr 4,5; lrvr 6,5", "r5=12348182",
       "r1=FFFFFF82 r2=FFFF8182 r3=82 r4=8182 r6=82813412"},
      {"lb 1,0x800; lhy 2,0x800; llc 3,0x800; llh 4,0x800; ly 5,0x800; lrv 6,0x800; lrvh 7,0x800",
       "@800=81828384 r7=12345678",
       "r1=FFFFFF81 r2=FFFF8182 r3=81 r4=8182 r5=81828384 r6=84838281 r7=12348281"},
      {"sty 1,-0x80000(2); strv 1,0x804; strvh 1,0x808", "r1=01020304 r2=80800",
       "@800=01020304'04030201'0403"},
      {"mvhhi 0x800,-2; mvhi 0x803,-3; mvghi 0x808,-4", "",
       "@800=FFFE00'FFFFFFFD00'FFFFFFFFFFFFFFFC"},
      {"cvdy 1,0x8000; cvby 2,0x8000", "r1=FFFFFF85", "r2=FFFFFF85 @8000=000000000000123D"},
  });
}

// larl wraps in the 24-bit mode: 0x200 - 0x202 is -2, or FFFFFE. The mask's bits 8, 4, 2 and 1
// stand for codes 0 to 3, so with code 1 a mask of 4 selects and 11 does not.
TEST(ExtensionLoadStore, RelativeAndConditional) {
  expect_cases({
      {"larl 1,.-0x202", "", "r1=FFFFFE"},
      {"0: lrl 1,0b+0x600; lhrl 2,0b+0x602; llhrl 3,0b+0x602", "@800=81828384",
       "r1=81828384 r2=FFFF8384 r3=8384"},
      {"0: strl 1,0b+0x600; sthrl 1,0b+0x606", "r1=01020304", "@800=01020304'0000'0304"},
      {"lrl 1,.+0x602", "", "pgm=6"},
      {"strl 1,.+0x602", "", "pgm=6"},
      {"locr 1,3,4; locr 2,3,11; loc 4,0x800,4; stoc 3,0x804,4", "r3=7 @800=00000009 cc=1",
       "r1=7 r4=9 @804=00000007"},
      // None of these touches its operand, which lies beyond storage.
      {"loc 1,0x70000,7; stoc 1,0x70000,7; pfd 1,0x70000; pfdrl 1,.+0x70000", "", ""},
  });
}

// The loads that a branch passes over would show in r1 or r3. The brxle loop runs with r1 at 0, 4
// and 8 and ends at C, above the limit 8. In brxh the odd register 3 is both increment and limit:
// r1 goes 2, 1, 0, -1 and ends when it is no longer above -1. For exrl, 20 from r1 turns the
// target's register 0 into 2.
TEST(ExtensionBranch, Relative) {
  expect_cases({
      {"brc 4,0f; lhi 1,1; 0: brcl 11,1f; lhi 2,1; 1: brcl 4,2f; lhi 3,1; 2: nopr 0", "cc=1",
       "r2=1"},
      {"bras 1,0f; lhi 3,1; 0: brasl 2,1f; lhi 3,1; 1: nopr 0", "cc=3", "r1=204 r2=20E"},
      {"0: la 2,3(2); brct 1,0b", "r1=1000", "r1=0 r2=3000"},
      {"0: la 4,1(4); brxle 1,2,0b", "r2=4 r3=8", "r1=C r4=3"},
      {"0: la 4,1(4); brxh 1,3,0b", "r1=2 r3=FFFFFFFF", "r1=FFFFFFFF r4=3"},
      // A target's relative addresses count from the target; its link is the EXECUTE's.
      {"exrl 1,0f; svc 0; 0: la 0,7", "r1=20", "r2=7"},
      {"exrl 0,0f; svc 0; 0: bras 1,1f; svc 0; 1: lhi 2,1", "", "r1=206 r2=1"},
      {"0: exrl 0,0b", "", "pgm=3"},
  });
}

TEST(ExtensionBranch, ComparesWithoutSettingTheCode) {
  // -1 is low with signs and high without; a branch that is taken skips the load.
  constexpr auto kOperands = "r1=FFFFFFFF r2=1 cc=3";
  // Mask bits 8, 4 and 2 select equal, low and high. In each branch row the first branch is taken,
  // so r3 stays 0. The second asks for equal or low without signs, but FFFFFFFF is high, so it
  // falls through and r4 becomes 1. The traps follow the same rule, and a selected one ends in a
  // data exception.
  expect_cases({
      {"crj 1,2,4,0f; lhi 3,1; 0: clrj 1,2,12,1f; lhi 4,1; 1: nopr 0", kOperands, "r4=1"},
      {"crb 1,2,4,0f; lhi 3,1; 0: clrb 1,2,12,1f; lhi 4,1; 1: nopr 0", kOperands, "r4=1"},
      {"cij 1,-1,8,0f; lhi 3,1; 0: clij 1,255,12,1f; lhi 4,1; 1: nopr 0", kOperands, "r4=1"},
      {"cib 1,-1,8,0f; lhi 3,1; 0: clib 1,255,12,1f; lhi 4,1; 1: nopr 0", kOperands, "r4=1"},
      {"crt 1,2,10; clrt 1,2,12; cit 1,-1,6; clfit 1,0xFFFF,12", kOperands, ""},
      {"crt 1,2,4", kOperands, "pgm=7"},
      {"clrt 1,2,2", kOperands, "pgm=7"},
      {"cit 1,1,4", kOperands, "pgm=7"},
      {"clfit 1,1,2", kOperands, "pgm=7"},
  });
}

// The mode shows in three places: the bits that la keeps, the top bit of the link that bras
// stores, and r5 from epsw. In 1500 the 1 is the condition code and the 5 the program mask. A
// second register of 0 in epsw stores nothing, so r0 stays 7. The address 1000800 wraps to 0x800
// in the 24-bit mode, and lies beyond storage in the other.
TEST(ExtensionBranch, AddressingMode) {
  expect_cases({
      {"sam31; tam; la 2,0(1); bras 3,0f; 0: epsw 4,5", "r1=FF123456 pm=5",
       "cc=1 r2=7F123456 r3=8000020C r4=1500 r5=80000000"},
      {"sam31; sam24; tam; la 2,0(1); epsw 4,0", "r0=7 r1=FF123456 r4=1 cc=3",
       "cc=0 r2=123456 r4=0"},
      {"l 2,0x800(1); sam31; l 3,0x800(1)", "r1=1000000 @800=00000007", "r2=7 pgm=5"},
  });
}

// The register receives the old storage value even when it also supplies the addend, as in laa
// 1,1. In the same way lpd reads both words before it replaces its base register. In csst the low
// four bits of r1 are ignored, so A0F finds the list at A00, and 100 in r0 asks for a store of two
// bytes. If that store cannot be made, the swap must not happen either.
TEST(ExtensionInterlocked, UpdatesAndLoads) {
  expect_cases({
      {"lan 1,4,0x800; lao 2,4,0x804; lax 3,4,0x808", "r4=C @800=0000000A'0000000A'0000000A",
       "r1=A r2=A r3=A @800=00000008'0000000E'00000006 cc=1"},
      {"laa 1,1,0x800", "r1=1 @800=7FFFFFFF", "r1=7FFFFFFF @800=80000000 cc=3"},
      {"laal 1,2,0x800", "r2=1 @800=FFFFFFFF", "r1=FFFFFFFF @800=00000000 cc=2"},
      {"laa 1,2,0x802", "", "pgm=6"},
      {"lpd 2,0(2),4(2)", "r2=800 @800=00000001'00000002 cc=3", "r2=1 r3=2 cc=0"},
      {"lpd 2,0x800,0x802", "", "pgm=6"},
      {"csst 0x800,0x902,3", "r0=100 r1=A0F r3=5 @800=00000005 @A00=00000006 @A10=AABBCC cc=3",
       "@800=00000006 @902=AABB cc=0"},
      {"csst 0x800,0x900,3", "r1=A00 r3=4 @800=00000005 @A10=AA", "r3=5 cc=1"},
      {"csst 0x800,0(2),3", "r1=A00 r2=10000 @A00=00000006", "pgm=5"},
      {"csst 0x800,0x904,3", "r0=300", "pgm=6"},
      {"csst 0x800,0x900,3", "r0=1", "pgm=6"},
  });
}

TEST(ExtensionCryptographic, HasNoFunctions) {
  // The area is filled with ones and has a seventeenth byte, so the sixteen zero bytes show up and
  // a store that is too long would too. Register 0 is zero, which is the query.
  constexpr auto kQuery = "r1=800 @800=FFFFFFFFFFFFFFFF'FFFFFFFFFFFFFFFF'FF cc=3";
  constexpr auto kEmpty = "@800=0000000000000000'0000000000000000 cc=0";
  for (const char* source : {"km 2,4", "kmc 2,4", "kmf 2,4", "kmo 2,4", "kmctr 2,6,4", "ppno 2,4",
                             "kimd 0,4", "klmd 0,4", "kmac 0,4", "pcc"}) {
    expect_cases({{source, kQuery, kEmpty}, {source, "r0=1", "pgm=6"}});
  }
  // The value 80 in r0 is still a query for km, which ignores that bit, but not for kimd. pckmo
  // leaves the code alone and needs the supervisor state, which the loaded PSW gives up. The last
  // rows name register 0 or an odd register where an even-odd pair is required.
  expect_cases({
      {"pckmo", kQuery, "@800=0000000000000000'0000000000000000"},
      {"lpsw 0x800; pckmo", "@800=0001000000000204", "pgm=2"},
      {"km 2,4", "r0=80 r1=800", ""},
      {"kimd 0,4", "r0=80 r1=800", "pgm=6"},
      {"km 0,4", "", "pgm=6"},
      {".insn rrf,0xB92D0000,2,4,3,0", "", "pgm=6"},  // KMCTR
  });
}

}  // namespace
}  // namespace tormel::engine::s370x
