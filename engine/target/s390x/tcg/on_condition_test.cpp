// Loads and stores that depend on the condition code.

#include <gtest/gtest.h>

#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

TEST(OnCondition, LoadsAndStoresWhenSelected) {
  expect_cases({
      {"locgr 1,2,8", "r1=1 r2=FFFFFFFFFFFFFFFF", "r1=FFFFFFFFFFFFFFFF"},
      {"locgr 1,2,7", "r1=1 r2=FFFFFFFFFFFFFFFF", ""},
      {"locr 1,2,8", "r1=AAAAAAAA00000000 r2=BBBBBBBB00000001", "r1=AAAAAAAA00000001"},
      {"locg 1,0x800,4; stocg 2,0x808,4", "r2=1122334455667788 @800=0102030405060708 cc=1",
       "r1=0102030405060708 @808=1122334455667788"},
      {"loc 1,0x800,1; stoc 1,0x804,1", "r1=FFFFFFFF00000000 @800=12345678 cc=3",
       "r1=FFFFFFFF12345678 @804=12345678"},
      {"stoc 1,0x800,13", "r1=FFFFFFFF12345678 cc=2", ""},
      // None of these touches its operand, which lies beyond storage.
      {"locg 1,0x70000,7; stocg 1,0x70000,7; loc 1,0x70000,7; stoc 1,0x70000,7", "", ""},
      {"locg 1,0x70000,8", "", "pgm=5"},
  });
}

}  // namespace
}  // namespace tormel::engine::s390x
