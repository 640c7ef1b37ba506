// The conversions between packed numbers and ASCII or Unicode digits, and TEST DECIMAL.

#include <gtest/gtest.h>

#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

// The packed operand is always 16 bytes; the text one is up to 32 characters, whose rightmost
// four bits are the digits. A pack makes a plus sign; an unpack sets the condition code from the
// sign, 3 when it is invalid.
TEST(S390DecimalText, PacksAndUnpacks) {
  expect_cases({
      {"pka 0x800,0x900(3)", "@800=FF @900=313233", "@800=00 @80E=123C"},
      {"pka 0(7),0x100(32,7)", "r7=800 @900=3938 @91F=37", "@800=80 @80F=7C"},
      {"pku 0x800,0x900(4)", "@900=00310F32", "@80E=012C"},
      {"unpka 0x800(2),0x900", "@90E=123D", "@800=3233 cc=1"},
      {"unpka 0x800(1),0x900", "@90F=12", "@800=31 cc=3"},
      {"unpku 0x800(4),0x900", "@800=FFFFFFFF @90E=123F cc=3", "@800=00320033 cc=0"},
      // Too long a text, or half a Unicode character.
      {"pka 0x800,0x900(33)", "", "pgm=6"},
      {"pku 0x800,0x900(3)", "", "pgm=6"},
      {"unpku 0x800(66),0x900", "", "pgm=6"},
      {"unpku 0x800(3),0x900", "", "pgm=6"},
      // Nothing is stored unless the whole target is accessible.
      {"pka 0xFF8(7),0x900(2)", "r7=F000 @FFF8=AAAA", "@FFF8=AAAA pgm=5"},
      {"unpka 0xFFE(4,7),0x900", "r7=F000 @FFFE=AAAA @90F=1C", "@FFFE=AAAA pgm=5"},
  });
}

// 1 for an invalid sign, 2 for an invalid digit, 3 for both.
TEST(S390DecimalText, TestsPackedNumbers) {
  expect_cases({
      {"tp 0x800(2)", "@800=999A cc=3", "cc=0"},
      {"tp 0x800(2)", "@800=9999", "cc=1"},
      {"tp 0(16,7)", "r7=800 @800=A0 @80F=0C", "cc=2"},
      {"tp 0x800(1)", "@800=F0", "cc=3"},
  });
}

}  // namespace
}  // namespace tormel::engine::s390x
