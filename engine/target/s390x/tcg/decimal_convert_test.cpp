// The conversions between 64-bit integers and 16-byte packed decimal numbers.

#include <gtest/gtest.h>

#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

TEST(S390DecimalConversion, ToBinary) {
  expect_cases({
      {"cvbg 1,0(7)", "r7=3000 @3000=0000000000000000000000000000123C", "r1=7B"},
      {"cvbg 1,0(7)", "r7=3000 @3000=0000000000000000000000000000123D", "r1=FFFFFFFFFFFFFF85"},
      {"cvbg 1,0(7)", "r7=3000 @3000=0000000000000000000000000000000D r1=5", "r1=0"},
      // Digits on both sides of the middle of the field.
      {"cvbg 1,0(7)", "r7=3000 @3000=0000000000001234567890123456789F", "r1=112210F47DE98115"},
      {"cvbg 1,0(7)", "r7=3000 @3000=0000000000009223372036854775807C", "r1=7FFFFFFFFFFFFFFF"},
      {"cvbg 1,0(7)", "r7=3000 @3000=0000000000009223372036854775808D", "r1=8000000000000000"},
      // Beyond 64 bits: the fixed-point-divide exception, and the register keeps its value.
      {"cvbg 1,0(7)", "r7=3000 @3000=0000000000009223372036854775808C r1=5", "r1=5 pgm=9"},
      {"cvbg 1,0(7)", "r7=3000 @3000=9999999999999999999999999999999D r1=5", "r1=5 pgm=9"},
      {"cvbg 1,0(7)", "r7=3000 @3000=00000000000000000000000000000A1C @90=FFFFFFFF r1=5",
       "r1=5 pgm=7 @90=00000000"},
      {"cvbg 1,0(7)", "r7=3000 @3000=00000000000000000000000000000012 r1=5", "r1=5 pgm=7"},
      // The whole field must be accessible.
      {"cvbg 1,0(7)", "r7=FFF8 r1=5", "r1=5 pgm=5"},
  });
}

TEST(S390DecimalConversion, ToDecimal) {
  expect_cases({
      {"cvdg 1,0(7)", "r7=3000 r1=7B", "@3000=0000000000000000000000000000123C"},
      {"cvdg 1,0(7)", "r7=3000 r1=FFFFFFFFFFFFFF85", "@3000=0000000000000000000000000000123D"},
      {"cvdg 1,0(7)", "r7=3000 r1=0 @3000=FF", "@3000=0000000000000000000000000000000C"},
      {"cvdg 1,0(7)", "r7=3000 r1=112210F47DE98115", "@3000=0000000000001234567890123456789C"},
      {"cvdg 1,0(7)", "r7=3000 r1=7FFFFFFFFFFFFFFF", "@3000=0000000000009223372036854775807C"},
      {"cvdg 1,0(7)", "r7=3000 r1=8000000000000000", "@3000=0000000000009223372036854775808D"},
      {"cvdg 1,0(7)", "r7=FFF8 r1=1 @FFF8=AA", "@FFF8=AA pgm=5"},
  });
}

}  // namespace
}  // namespace tormel::engine::s390x
