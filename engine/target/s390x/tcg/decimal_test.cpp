// The decimal instructions on the z/Architecture processor, and its conversions, which work on the
// right halves of registers.

#include <gtest/gtest.h>

#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

TEST(S390Decimal, ArithmeticAndComparison) {
  expect_cases({
      {"ap 0(2,7),0x100(1,7)", "r7=3000 @3000=999C @3100=1C", "@3000=000C cc=3"},
      {"ap 0(2,7),0x100(1,7)", "r7=3000 @3000=999D @3100=1B pm=4", "@3000=000D cc=3 pgm=A"},
      {"sp 0(2,7),0x100(2,7)", "r7=3000 @3000=123D @3100=123D cc=3", "@3000=000C cc=0"},
      {"zap 0(4,7),0(2,7)", "r7=3000 @3000=123D", "@3000=0000123D cc=1"},
      {"cp 0(1,7),0x100(2,7)", "r7=3000 @3000=0C @3100=000D cc=3", "cc=0"},
      {"mp 0(4,7),0x100(2,7)", "r7=3000 @3000=0000123C @3100=010D cc=3", "@3000=0001230D"},
      {"dp 0(3,7),0x100(1,7)", "r7=3000 @3000=01999D @3100=2C", "@3000=999D1D"},
      {"dp 0(3,7),0x100(1,7)", "r7=3000 @3000=00123C @3100=0C", "pgm=B"},
      {"srp 0(2,7),63,5", "r7=3000 @3000=125C", "@3000=013C cc=2"},
      // Invalid data: code 0 in the assigned locations.
      {"ap 0(2,7),0x100(1,7)", "r7=3000 @3000=999C @3100=AC @90=FFFFFFFF", "pgm=7 @90=00000000"},
  });
}

// EDIT AND MARK leaves the left half of general register 1 alone below the 64-bit mode.
TEST(S390Decimal, Edits) {
  expect_cases({
      {"ed 0(9,7),0x100(7)", "r7=3000 @3000=4020202021204B2020 @3100=0123456C",
       "@3000=4040F1F2F3F44BF5F6 cc=2"},
      {"edmk 0(9,7),0x100(7)", "r7=3000 @3000=4020202021204B2020 @3100=0123456D r1=AAAAAAAAAB000000",
       "@3000=4040F1F2F3F44BF5F6 cc=1 r1=3002"},
      {"edmk 0(9,7),0x100(7)",
       "mask=0 r7=3000 @3000=4020202021204B2020 @3100=0123456D r1=AAAAAAAAAB000000",
       "@3000=4040F1F2F3F44BF5F6 cc=1 r1=AAAAAAAAAB003002"},
      {"edmk 0(9,7),0x100(7)",
       "mask=0000000080000000 r7=3000 @3000=4020202021204B2020 @3100=0123456D "
       "r1=AAAAAAAAAB000000",
       "@3000=4040F1F2F3F44BF5F6 cc=1 r1=AAAAAAAA00003002"},
  });
}

TEST(S390Decimal, Conversions) {
  expect_cases({
      {"pack 0(3,7),0x100(5,7)", "r7=3000 @3100=F1F2F3F4C5", "@3000=12345C"},
      {"unpk 0(5,7),0x100(3,7)", "r7=3000 @3100=12345C", "@3000=F1F2F3F4C5"},
      {"mvo 0(3,7),0x100(2,7)", "r7=3000 @3000=77777C @3100=1234", "@3000=01234C"},
      {"cvd 1,0(7); cvdy 2,8(7)", "r7=3000 r1=FFFFFFFF0000007B r2=FFFFFFFF",
       "@3000=000000000000123C'000000000000001D"},
      {"cvb 1,0(7); cvby 2,8(7)",
       "r7=3000 @3000=000000000000123C'000000000000001D r1=AAAAAAAA00000000 r2=AAAAAAAA00000000",
       "r1=AAAAAAAA0000007B r2=AAAAAAAAFFFFFFFF"},
      // Too large for 32 bits: the rightmost bits stay, with the fixed-point-divide exception.
      {"cvb 1,0(7)", "r7=3000 @3000=000004294967297C r1=AAAAAAAA00000000",
       "r1=AAAAAAAA00000001 pgm=9"},
      {"cvb 1,0(7)", "r7=3000 @3000=00000000000012AC @90=FFFFFFFF", "pgm=7 @90=00000000"},
  });
}

}  // namespace
}  // namespace tormel::engine::s390x
