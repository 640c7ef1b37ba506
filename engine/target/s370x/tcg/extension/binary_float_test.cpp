// What the instructions add to the arithmetic: operands, condition codes, NaN rules and traps.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/target/s370x/testing/instruction_case.h"

namespace tormel::engine::s370x {
namespace {

// A small integer in the format that a mnemonic calls E, D or X, with trailing zeros left out.
std::string image(char format, int value) {
  // Builds the number's high 64 bits. The value must not be zero, which has no leading one and
  // would give exponent -1. For x these are the bits of the pair's first register; integers this
  // small need none in the second.
  const int exponent_bits = format == 'e' ? 8 : format == 'd' ? 11 : 15;
  const uint64_t magnitude = std::abs(value);
  const int exponent = std::bit_width(magnitude) - 1;
  // The bias is 2^(n-1) - 1 for n exponent bits. For -4 in d the exponent is 2, so this is 1023 +
  // 2 = 0x401, and with the sign the image begins C01.
  const uint64_t biased = (1 << (exponent_bits - 1)) - 1 + exponent;
  // The first shift brings the leading one to bit 63, the second drops it because the formats
  // imply it, and the third makes room for sign and exponent. For 12 in e, binary 1100, a single
  // fraction bit is left and the image begins 414.
  const uint64_t fraction = magnitude << (63 - exponent) << 1 >> (1 + exponent_bits);
  return fmt::format("{:016X}",
                     uint64_t{value < 0} << 63 | biased << (63 - exponent_bits) | fraction);
}

// Every form of an operation, on small integers. In a mnemonic, {0} stands for the format's letter.
struct Operation {
  const char* register_form;
  const char* storage_form;
  int first, second, result;
  unsigned cc;  // 3 if unchanged
  std::string_view formats = "edx";
};

TEST(ExtensionBinaryFloat, EveryFormHasItsOperands) {
  // Registers 1 and 12 can each begin an extended pair, so a row can serve all three formats. The
  // ma and ms rows give 3 * 3 + 2 = 11 and 3 * 3 - 2 = 7. The cf and clf rows convert to an
  // integer and back, so that f1 shows the outcome of both directions.
  const Operation operations[] = {
      {"a{}br 1,12", "a{}b 1,0x800", 12, -4, 8, 2},
      {"s{}br 1,12", "s{}b 1,0x800", 4, 12, -8, 1},
      {"meebr 1,12", "meeb 1,0x800", 12, -4, -48, 3, "e"},
      {"m{}br 1,12", "m{}b 1,0x800", 12, -4, -48, 3, "dx"},
      {"d{}br 1,12", "d{}b 1,0x800", 12, -4, -3, 3},
      {"sq{}br 1,12", "sq{}b 1,0x800", 1, 9, 3, 3},
      {"c{}br 1,12", "c{}b 1,0x800", -5, -4, -5, 1},
      {"k{}br 1,12", "k{}b 1,0x800", 5, 4, 5, 2},
      {"ma{}br 1,12,12", "ma{}b 1,12,0x800", 2, 3, 11, 3, "ed"},
      {"ms{}br 1,12,12", "ms{}b 1,12,0x800", 2, 3, 7, 3, "ed"},
      {"lp{}br 1,12", nullptr, 1, -4, 4, 2},
      {"ln{}br 1,12", nullptr, 1, 4, -4, 1},
      {"lt{}br 1,12", nullptr, 1, -4, -4, 1},
      {"lc{0}br 1,12; lc{0}br 1,1", nullptr, 1, -4, -4, 1},
      {"fi{}br 1,0,12", nullptr, 1, -4, -4, 3},
      {"cf{0}br 2,0,12; c{0}fbr 1,2; lhi 2,0", nullptr, 1, -4, -4, 1},
      {"clf{0}br 2,0,12,0; c{0}lfbr 1,0,2,0; lhi 2,0", nullptr, 1, 4, 4, 2},
      {"tc{}b 1,0x100", nullptr, -1, 1, -1, 1},
  };
  for (const Operation& operation : operations) {
    for (const char format : operation.formats) {
      // The second operand is both in f12 and at 0x800, so the register and storage forms must
      // agree on one result. The code starts at 3, which shows whether an instruction left it
      // alone.
      const std::string before =
          fmt::format("f1={0} f12={1} @800={1} cc=3", image(format, operation.first),
                      image(format, operation.second));
      const std::string changes =
          fmt::format("f1={} cc={}", image(format, operation.result), operation.cc);
      // The x format is run in its register form only; a null form is passed over.
      for (const char* form :
           {operation.register_form, format == 'x' ? nullptr : operation.storage_form}) {
        if (form != nullptr)
          expect_cases({{fmt::format(fmt::runtime(form), format), before, changes}});
      }
    }
  }
}

TEST(ExtensionBinaryFloat, ChangesFormat) {
  // Floating-point values are written from the left, so 3F8 is 3F800000. An FF in the low word
  // must neither disturb a short operand nor be lost from a short result. In mdebr, 1 + 2^-23
  // squared is 1 + 2^-22 + 2^-46, which the long format holds exactly. For ledbr, 1 + 2^-24 lies
  // halfway between two short numbers and goes to the even one.
  expect_cases({
      {"ldebr 0,8; lxebr 1,8; ldeb 2,0x800; lxeb 4,0x800", "f3=1 f6=1 f8=3FC00000'FF @800=C0000000",
       "f0=3FF8 f1=3FFF8 f3=0 f2=C0 f4=C0 f6=0"},
      {"lxdbr 1,8; lxdb 4,0x800", "f8=3FF0000000000001 @800=C0", "f1=3FFF f3=1 f4=C0"},
      {"mdebr 0,8; mdeb 2,0x800", "f0=3F800001 f2=40 f8=3F800001 @800=40",
       "f0=3FF0000040000040 f2=401"},
      {"mxdbr 0,3; mxdb 4,0x800", "f0=3FF0000000000001 f3=40 f4=40 @800=40", "f0=40 f2=1 f4=4001"},
      {"ledbr 0,2", "f0=00000000'FF f2=3FF0000010000000", "f0=3F800000'FF fpc=80000"},
      {"ledbra 0,1,2,4", "f2=3FF0000010000000", "f0=3F800001"},
      {"ldxbr 0,4; lexbr 1,4", "f4=3FFF8", "f0=3FF8 f1=3FC"},
      {"ldebr 0,2", "f2=FF800001", "f0=FFF8000020000000 fpc=800000"},
      {".insn rre,0xB34A0000,2,4", "", "pgm=6"},  // AXBR
      {".insn rre,0xB3450000,0,6", "", "pgm=6"},  // LDXBR
  });
}

// A number out of range gives the nearest limit with code 3: 2^31 becomes 7FFFFFFF. Otherwise the
// code follows the source and not the result, so -0.5 truncated to an unsigned 0 still sets code
// 1, whereas -1 is invalid and sets code 3.
TEST(ExtensionBinaryFloat, ConvertsIntegers) {
  expect_cases({
      // -2.5 by each rounding method.
      {"cfdbr 1,1,0; cfdbr 3,3,0; cfdbr 4,4,0; cfdbr 5,5,0; cfdbr 6,6,0; cfdbr 7,7,0; cfdbr 8,0,0",
       "f0=C004 fpc=3",
       "r1=FFFFFFFD r3=FFFFFFFD r4=FFFFFFFE r5=FFFFFFFE r6=FFFFFFFE r7=FFFFFFFD r8=FFFFFFFD "
       "cc=1 fpc=80003"},
      {"cfdbr 1,2,0", "", "pgm=6"},
      {"fidbr 0,8,2", "", "pgm=6"},
      {"cfdbr 1,0,0", "f0=41E", "r1=7FFFFFFF cc=3 fpc=880000"},
      {"cfdbra 1,0,0,4", "f0=7FF8", "r1=80000000 cc=3 fpc=800000"},
      {"cfdbr 1,0,0", "f0=7FF8 fpc=80000000", "pgm=7"},
      {"clfdbr 1,0,0,0", "f0=41EFFFFFFFE", "r1=FFFFFFFF cc=2"},
      {"clfdbr 1,5,0,0", "f0=BFE r1=7", "r1=0 cc=1 fpc=80000"},
      {"clfdbr 1,5,0,0", "f0=BFF r1=7", "r1=0 cc=3 fpc=880000"},
      {"celfbr 0,5,1,0; cefbr 2,1", "r1=FFFFFFFF", "f0=4F7FFFFF f2=BF8 fpc=80000"},
      {"fiebra 0,6,2,4", "f2=BF", "f0=80"},
  });
}

// A signaling NaN is preferred to a quiet one in either position, and is made quiet: FF800002
// becomes FFC00002. Between quiet NaNs the first operand is kept, but in msebr a factor goes
// before the addend in f0. Infinity times zero gives the default NaN even when the addend is a
// NaN.
TEST(ExtensionBinaryFloat, ChoosesAmongNans) {
  expect_cases({
      {"aebr 0,2", "f0=7FC00001 f2=FF800002", "f0=FFC00002 cc=3 fpc=800000"},
      {"sebr 0,2", "f0=3F8 f2=FFC00002", "f0=FFC00002 cc=3"},
      {"meebr 0,2", "f0=7FC00001 f2=7FC00002", ""},
      {"sebr 0,0", "f0=FF8", "f0=7FC cc=3 fpc=800000"},
      {"msebr 0,2,4", "f0=7FC00001 f2=7FC00002 f4=7FC00003", "f0=7FC00002"},
      {"maebr 0,2,4", "f0=7FC00001 f2=7F8", "f0=7FC fpc=800000"},
      {"lcebr 0,2", "f2=7F800001", "f0=FF800001 cc=3"},
      {"ltebr 0,2", "f2=7F800001", "f0=7FC00001 cc=3 fpc=800000"},
      {"cebr 0,2", "f2=7FC", "cc=3"},
      {"kebr 0,2", "f2=7FC", "cc=3 fpc=800000"},
      {"cebr 0,2", "f2=7F800001", "cc=3 fpc=800000"},
  });
}

TEST(ExtensionBinaryFloat, TestsDataClasses) {
  // Positive and negative in turn: zeros, normal and subnormal numbers, infinities, quiet NaNs,
  // signaling NaNs. The order must match the mask bits, which run from 0x800 down to 0x001.
  const char* const classes[] = {"0",   "8",   "008", "808", "007FFFFF", "80000001",
                                 "7F8", "FF8", "7FC", "FFC", "7F800001", "FF800001"};
  unsigned bit = 0x800;
  for (const char* value : classes) {
    // The class's own bit must select the value, or jz skips the load of r3. Then the mask with
    // all the other bits must select nothing, which leaves the code at 0. The ones above the 12
    // mask bits have to be ignored.
    expect_cases({{"tceb 0,0(1); jz 0f; tceb 0,0(2); lhi 3,1; 0: nopr 0",
                   fmt::format("f0={} r1={:X} r2={:X}", value, bit, ~bit), "r3=1"}});
    bit >>= 1;
  }
}

// The FPC's top byte holds the masks: 80 invalid, 40 division by zero, 20 overflow, 10 underflow,
// 08 inexact. Short overflow scales by 2^-192, so 2^127 + 2^127 = 2^128 arrives as 2^-64, or 1F8.
// An exact subnormal product traps if underflow is enabled, but sets no flag if it is not.
TEST(ExtensionBinaryFloat, Traps) {
  expect_cases({
      // Invalid operation and division by zero suppress.
      {"sebr 0,0", "f0=7F8 fpc=80000000 cc=1", "pgm=7"},
      {"kebr 0,2", "f2=7FC fpc=80000000 cc=1", "pgm=7"},
      {"debr 0,2", "f0=3F8 fpc=40000000", "pgm=7"},
      {"debr 0,2", "f0=BF8 fpc=B8000000", "f0=FF8 fpc=B8400000"},
      // Overflow and underflow deliver the result scaled into range, and set no flag.
      {"aebr 0,0", "f0=7F fpc=20000000", "f0=1F8 cc=2 pgm=7"},
      {"mdbr 0,2", "f0=001 f2=3FE fpc=10000000", "f0=600 pgm=7"},
      {"mdbr 0,2", "f0=001 f2=3FE", "f0=0008"},
      {"mxbr 0,0", "f0=7FFE fpc=20000000", "f0=5FFD pgm=7"},
      {"ledbr 0,2", "f2=47F0000010000001 fpc=20000000", "f0=27F0000020000000 pgm=7"},
      {"ldxbr 0,4", "f2=1 f4=3B00 fpc=10000000", "f0=5B00 f2=0 pgm=7"},
      // Inexact completes, after an overflow's flag.
      {"debr 0,2", "f0=3F8 f2=404 fpc=08000000", "f0=3EAAAAAB pgm=7"},
      {"aebr 0,0", "f0=7F fpc=08000000", "f0=7F8 cc=2 fpc=08200000 pgm=7"},
  });
}

// The remainder replaces f0 and the quotient goes to f4. Code 2 means that the quotient is still
// partial: 2^30 / 3 is cut to 24 bits, 357913920, which leaves 2^30 - 3 * 357913920 = 64, or 428.
TEST(ExtensionBinaryFloat, DividesToInteger) {
  expect_cases({
      {"didbr 0,4,2,5", "f0=4020 f2=4008 cc=3", "f0=4000 f4=4000 cc=0"},  // 8 = 2 * 3 + 2
      {"didbr 0,4,2,4", "f0=4020 f2=4008", "f0=BFF f4=4008"},             // 8 = 3 * 3 - 1
      {"diebr 0,4,2,7", "f0=A0 f2=3F8", "f0=3F8 f4=BF8 fpc=80000"},       // 1 - 2^-63 is inexact
      {"diebr 0,4,2,5", "f0=4E8 f2=404", "f0=428 f4=4DAAAAAA cc=2"},      // 2^30 / 3
      {"diebr 0,4,2,5", "f0=7F f2=3E8", "f0=0 f4=20 cc=1"},               // 2^129, scaled
      {"diebr 0,4,2,5", "f0=3F8", "f0=7FC f4=7FC cc=1 fpc=800000"},
      {"diebr 0,0,2,5", "", "pgm=6"},
      {"diebr 0,4,2,2", "", "pgm=6"},
  });
}

TEST(ExtensionFloatSupport, MovesBits) {
  // The short zero keeps the register's low word, while lder clears it. In cpsdr the middle
  // register gives the sign and the last one the magnitude.
  expect_cases({
      {"lzer 0; lzdr 1; lzxr 4", "f0=FFFFFFFF'FF f1=FF f4=FF f6=FF",
       "f0=00000000'FF f1=0 f4=0 f6=0"},
      {"lxr 13,1", "f1=81 f3=82", "f13=81 f15=82"},
      {"lpdfr 0,8; lndfr 1,9; lcdfr 2,8; cpsdr 3,8,9; cpsdr 4,9,8", "f8=C1 f9=42 cc=3",
       "f0=41 f1=C2 f2=41 f3=C2 f4=41"},
      {"lder 0,2; lde 1,0x800", "f0=00000000'FF f2=41123456'FF @800=C1123456FF",
       "f0=41123456 f1=C1123456"},
  });
}

TEST(ExtensionFloatSupport, ControlRegister) {
  // FCFCFF77 has every bit that is not reserved. The old flags are tested against the new masks:
  // 08 under mask 80 does not trap, but under mask 08 it does, after the FPC has changed.
  expect_cases({
      {"sfpc 1; efpc 2; stfpc 0x800", "r1=FCFCFF77", "fpc=FCFCFF77 r2=FCFCFF77 @800=FCFCFF77"},
      {"lfpc 0x800", "@800=80000002 fpc=80001", "fpc=80000002"},
      {"sfpc 1", "r1=00010001", "pgm=6"},
      {"sfpc 1", "r1=4", "pgm=6"},
      {"srnm 6", "fpc=80007", "fpc=80002"},
      {"srnmb 0x107", "", "fpc=7"},
      {"srnmb 8", "", "pgm=6"},
      {"sfasr 1", "r1=80400001 fpc=08080000", "fpc=80480001"},
      {"lfas 0x800", "@800=08000001 fpc=80000", "fpc=08080001 pgm=7"},
  });
}

}  // namespace
}  // namespace tormel::engine::s370x
