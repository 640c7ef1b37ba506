// The extension instructions on strings of characters and digits.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/target/s370x/testing/instruction_case.h"
#include "engine/target/s370x/testing/unicode_oracle.h"
#include "engine/target/s370x/testing/test_machine.h"

namespace tormel::engine::s370x {
namespace {

// A case holds the source, the state before and the state expected after. Cases that expect cc=0
// and start from cc=3 would fail if the instruction left the condition code alone.
TEST(ExtensionString, MovesAndComparesLongOperands) {
  // In the first case two bytes are moved and two filled with 40, the low byte of the third
  // operand, and the longer first operand gives code 2. The loop of 2001 (hexadecimal) bytes takes
  // three executions: 4096, 4096 and 1. The case at FFFE stores two padding bytes before storage
  // ends, and its registers show that progress although the program is interrupted.
  expect_cases({
      {"mvcle 2,4,0x140", "r2=FF000800 r3=4 r4=900 r5=2 @900=C1C2C3",
       "@800=C1C24040 r2=804 r3=0 r4=902 r5=0 cc=2"},
      {"mvcle 2,4,0", "r2=800 r3=1 r4=900 r5=1000002 @900=C1C2",
       "@800=C1 r2=801 r3=0 r4=901 r5=1000001 cc=1"},
      {"0: mvcle 2,4,0; la 1,1(1); jo 0b", "r2=1000 r3=2001 r4=5000 r5=2001 @7000=07",
       "@3000=07 r1=3 r2=3001 r3=0 r4=7001 r5=0"},
      {"mvcle 2,4,7", "r2=FFFE r3=4", "@FFFE=0707 r2=10000 r3=2 pgm=5"},
      // The leftmost bits of both addresses are cleared even when nothing is moved or compared.
      {"mvcle 2,4,0", "r2=FF000800 r4=FF000900", "r2=800 r4=900"},
      {"clcle 2,4,0", "r2=FF000800 r4=FF000900", "r2=800 r4=900"},
      {"mvclu 2,4,0x1234", "r2=800 r3=4 r4=900 r5=2 @900=0041",
       "@800=00411234 r2=804 r3=0 r4=902 r5=0 cc=2"},
      {"mvclu 2,4,0", "r3=2 r5=1", "pgm=6"},
      // Condition code 3 after 4096 characters, the last one moved on the next execution.
      {"0: mvclu 2,4,0; la 1,1(1); jo 0b", "r2=1000 r3=2002 r4=5000 r5=2002 @7000=0007",
       "@3000=0007 r1=2 r2=3002 r3=0 r4=7002 r5=0"},
      {"clcle 2,4,0x40", "r2=800 r3=1 r4=900 r5=3 @800=C1 @900=C14040 cc=3",
       "r2=801 r3=0 r4=903 r5=0 cc=0"},
      {"clcle 2,4,0x40", "r2=800 r3=1 r4=900 r5=3 @800=C1 @900=C14041",
       "r2=801 r3=0 r4=902 r5=1 cc=1"},
      {"clclu 2,4,0", "r2=800 r3=4 r4=900 r5=4 @800=00410043 @900=00410042",
       "r2=802 r3=2 r4=902 r5=2 cc=2"},
      // The padding is a whole character.
      {"clclu 2,4,0x4142", "r2=800 r3=4 r4=900 r5=2 @800=00414142 @900=0041",
       "r2=804 r3=0 r4=902 r5=0"},
      {"clclu 2,4,0x4143", "r2=800 r3=4 r4=900 r5=2 @800=00414142 @900=0041",
       "r2=802 r3=2 r4=902 r5=0 cc=1"},
      {"cksm 1,2", "r1=FFFFFFFF r2=800 r3=6 @800=00000002'0102FFFF cc=3",
       "r1=01020002 r2=806 r3=0 cc=0"},
  });
}

// Register 0 holds the ending character, and bits set to the left of it are a specification
// exception, as r0=100 and r0=10000 show.
TEST(ExtensionString, StopsAtTheEndingCharacter) {
  // The MVST loop starts two bytes before a page boundary: the first execution moves two bytes and
  // leaves r4=902, the second ends at 1001 without changing r4. SRST excludes the end address in
  // R2, so the C2 at 801 is not found when r2=801. For SRSTU the bytes 41 42 at 801 straddle two
  // characters and must not match; the one at 804 does.
  expect_cases({
      {"mvst 2,4", "r0=FF r2=800 r4=900 @900=C1C2FFC3", "@800=C1C2FF r2=802 cc=1"},
      {"0: mvst 2,4; jo 0b", "r2=FFE r4=900 @900=C1C2C300", "@FFE=C1C2C3 r2=1001 r4=902 cc=1"},
      {"mvst 2,4", "r0=100", "pgm=6"},
      {"clst 2,4", "r2=800 r4=900 @800=C100C1 @900=C100C2 cc=3", "cc=0"},
      {"clst 2,4", "r0=FF r2=800 r4=900 @800=C1FF @900=C1C2", "r2=801 r4=901 cc=1"},
      {"clst 2,4", "r0=FF r2=800 r4=900 @800=C1C2 @900=C1FF", "r2=801 r4=901 cc=2"},
      {"clst 2,4", "r2=800 r4=900 @800=C2 @900=C1", "cc=2"},
      {"clst 2,4", "r0=1 r2=1000 r4=3000", "r2=2000 r4=4000 cc=3"},
      {"srst 2,4", "r0=C2 r2=803 r4=800 @800=C1C2C2", "r2=801 cc=1"},
      {"srst 2,4", "r0=C2 r2=801 r4=800 @800=C1C2", "cc=2"},
      {"0: srst 2,4; jo 0b", "r0=7 r4=1000 @2001=07", "r2=2001 r4=2000 cc=1"},
      {"srstu 2,4", "r0=4142 r2=805 r4=800 @800=004142004142", "r2=804 cc=1"},
      {"srstu 2,4", "r0=4142 r2=804 r4=800 @800=004142004142", "cc=2"},
      {"srstu 2,4", "r0=10000", "pgm=6"},
  });
}

TEST(ExtensionString, Translates) {
  // The first TRE looks up 01 and 02 in the table at 900, then stops before 03, the test
  // character. TROO ignores the rightmost three bits of the table address, so A07 means A00, and
  // stops on a result equal to the test character unless the mask is 1. In TRTE with mask 12,
  // arguments and function codes both have two bytes: argument 0101 selects the entry at 900 + 2 *
  // 101 = B02. With mask 10, argument 0101 lies beyond the table and counts as function code zero.
  expect_cases({
      {"tre 2,4", "r0=3 r2=800 r3=4 r4=900 @800=01020301 @901=AABB", "@800=AABB r2=802 r3=2 cc=1"},
      {"tre 2,4", "r2=800 r3=1 r4=900 @800=01 @901=AA cc=3", "@800=AA r2=801 r3=0 cc=0"},
      {"0: tre 2,4; jo 0b", "r0=FF r2=1000 r3=2000 r4=3000", "r2=3000 r3=0 cc=0"},
      {"troo 2,4", "r0=BB r1=A07 r2=800 r3=2 r4=900 @900=0102 @A01=AABB",
       "@800=AA r2=801 r3=1 r4=901 cc=1"},
      {"troo 2,4,1", "r0=BB r1=A00 r2=800 r3=2 r4=900 @900=0102 @A01=AABB",
       "@800=AABB r2=802 r3=0 r4=902"},
      {"trot 2,4", "r1=A00 r2=800 r3=1 r4=900 @900=02 @A04=AABB", "@800=AABB r2=802 r3=0 r4=901"},
      {"trto 2,4", "r1=1000 r2=800 r3=2 r4=900 @900=0102 @1102=AA", "@800=AA r2=801 r3=0 r4=902"},
      {"trtt 2,4", "r1=1000 r2=800 r3=2 r4=900 @900=0102 @1204=AABB",
       "@800=AABB r2=802 r3=0 r4=902"},
      {"trtt 2,4", "r3=1", "pgm=6"},
      {"trtr 0x802(3),0x900", "r1=FF000000 r2=1200 @800=010100 @901=07",
       "r1=FF000801 r2=1207 cc=1"},
      {"trtr 0x802(3),0x900", "@800=010000 @901=07", "r1=800 r2=7 cc=2"},
      // The 31-bit mode replaces the whole register, whose leftmost bit becomes zero.
      {"sam31; trtr 0x802(3),0x900", "r1=FF000000 @800=010100 @901=07", "r1=801 r2=7 cc=1"},
      {"sam31; trt 0x800(3),0x900", "r1=FF000000 @800=000100 @901=07", "r1=801 r2=7 cc=1"},
      {"sam31; edmk 0x800(9),0x900", "@800=4020202021204B2020 @900=0123456D r1=FF000000",
       "@800=4040F1F2F3F44BF5F6 cc=1 r1=802"},
      {"trtr 0x802(2),0x900", "@800=010000 @901=07 cc=3", "cc=0"},
      {"trte 2,4", "r1=900 r2=800 r3=4 r4=FFFFFFFF @800=01020304 @903=7E",
       "r2=802 r3=2 r4=FFFFFF7E cc=1"},
      {"trte 2,4,12", "r1=900 r2=800 r3=4 r4=FFFFFFFF @800=00000101 @B02=1234",
       "r2=802 r3=2 r4=FFFF1234 cc=1"},
      {"trte 2,4,10", "r1=900 r2=800 r3=2 @800=0101 @A01=66 cc=3", "r2=802 r3=0 cc=0"},
      {"trtre 2,4,8", "r1=900 r2=802 r3=4 @800=00020001 @902=55", "r2=800 r3=2 r4=55 cc=1"},
      {"0: trtre 2,4; jo 0b", "r1=900 r2=7FFF r3=4000 @4000=01 @901=AB", "r2=4000 r3=1 r4=AB cc=1"},
      {"trte 2,4,8", "r3=3", "pgm=6"},
  });
}

TEST(ExtensionUnicode, StopsAtWholeCharacters) {
  // The first source ends inside a three-byte character, so only 41 is converted and the remaining
  // two bytes stay counted in r5. In the unchecked CU14 case C1 01 decodes to 1 * 40 + 1 = 41. In
  // the CU21 case D800 and 0041 combine to 10041, which is F0908181 in UTF-8.
  expect_cases({
      {"cu12 2,4", "r2=800 r3=8 r4=900 r5=3 @900=41E282 cc=3",
       "@800=0041 r2=802 r3=6 r4=901 r5=2 cc=0"},
      {"cu12 2,4", "r2=800 r3=3 r4=900 r5=4 @900=F09F9880", "cc=1"},
      {"cu24 2,4", "r2=800 r3=8 r4=900 r5=3 @900=D83DDE cc=3", "cc=0"},
      {"cu41 2,4", "r2=800 r3=2 r4=900 r5=4 @900=000020AC", "cc=1"},
      // Without the well-formedness check these two pass.
      {"cu14 2,4", "r2=800 r3=4 r4=900 r5=2 @900=C101", "@800=00000041 r2=804 r3=0 r4=902 r5=0"},
      {"cu21 2,4", "r2=800 r3=4 r4=900 r5=4 @900=D8000041",
       "@800=F0908181 r2=804 r3=0 r4=904 r5=0"},
  });
}

TEST(ExtensionUnicode, RejectsInvalidCharacters) {
  // The cases cover a stray continuation byte, an impossible first byte, overlong forms (C181,
  // E09FBF, F08FBFBF), a missing continuation, surrogates, and values above 10FFFF. Those with
  // third operand 1 ask for the well-formedness check.
  const std::pair<const char*, const char*> cases[] = {
      {"cu12 2,4", "80"},         {"cu14 2,4", "F8"},         {"cu12 2,4,1", "C181"},
      {"cu12 2,4,1", "C241"},     {"cu14 2,4,1", "E09FBF"},   {"cu14 2,4,1", "EDA080"},
      {"cu14 2,4,1", "F08FBFBF"}, {"cu14 2,4,1", "F4908080"}, {"cu21 2,4,1", "D8000041"},
      {"cu41 2,4", "00110000"},   {"cu42 2,4", "0000D800"}};
  for (const auto& [source, text] : cases) {
    expect_cases({{source, fmt::format("r4=900 r5=4 @900={}", text), "cc=2"}});
  }
}

TEST(ExtensionUnicode, AgreesWithIconv) {
  expect_conversions_agree_with_iconv<TestMachine>(kEveryWay);
}

TEST(ExtensionDecimal, PacksUnpacksAndTests) {
  // PKA keeps 31 digits beside the sign, so of 32 source bytes the leading 9 is dropped and the
  // result begins with 80. PKU takes the right half of each byte pair's second byte: 0031 0F32
  // packs to 012C. UNPKA into two bytes drops the leading 1 of 123D, and the D sign gives code 1.
  // TP reports a bad sign as 1, a bad digit as 2 and both as 3.
  expect_cases({
      {"pka 0x800,0x900(3)", "@800=FF @900=313233", "@800=00 @80E=123C"},
      {"pka 0x800,0x900(32)", "@900=3938 @91F=37", "@800=80 @80F=7C"},
      {"pka 0x800,0x900(33)", "", "pgm=6"},
      {"pku 0x800,0x900(4)", "@900=00310F32", "@80E=012C"},
      {"pku 0x800,0x900(3)", "", "pgm=6"},
      {"unpka 0x800(2),0x900", "@90E=123D", "@800=3233 cc=1"},
      {"unpka 0x800(1),0x900", "@90F=12", "@800=31 cc=3"},
      {"unpku 0x800(4),0x900", "@800=FFFFFFFF @90E=123F cc=3", "@800=00320033 cc=0"},
      {"unpku 0x800(66),0x900", "", "pgm=6"},
      {"tp 0x800(2)", "@800=999A cc=3", "cc=0"},
      {"tp 0x800(2)", "@800=9999", "cc=1"},
      {"tp 0x800(16)", "@800=A0 @80F=0C", "cc=2"},
      {"tp 0x800(1)", "@800=F0", "cc=3"},
  });
}

}  // namespace
}  // namespace tormel::engine::s370x
