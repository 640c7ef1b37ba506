// Rotate then insert or combine selected bits.

#include <gtest/gtest.h>

#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

// An I4 of 128 + n asks for the bits not selected to become zero; an I3 of 128 + n for the
// condition code alone.
TEST(Rotate, InsertsSelectedBits) {
  expect_cases({
      {"risbg 1,2,56,128+63,8", "r1=FFFFFFFFFFFFFFFF r2=AB00000000000000", "r1=AB cc=2"},
      {"risbg 1,2,56,63,8", "r1=FFFFFFFFFFFFFF00 r2=AB00000000000000", "r1=FFFFFFFFFFFFFFAB cc=1"},
      // From bit 60 round to bit 3.
      {"risbg 1,2,60,128+3,0", "r2=FFFFFFFFFFFFFFFF", "r1=F00000000000000F cc=1"},
      {"risbg 1,2,0,128+63,0", "r1=5", "r1=0 cc=0"},
      {"risbgn 1,2,0,128+31,32", "r2=12345678 cc=3", "r1=1234567800000000"},
      {"risbhg 1,2,0,128+31,32", "r1=FFFFFFFFAAAAAAAA r2=12345678", "r1=12345678AAAAAAAA"},
      {"risbhg 1,2,24,31,0", "r1=FFFFFFFFAAAAAAAA r2=000000AB00000000", "r1=FFFFFFABAAAAAAAA"},
      {"risbhg 1,2,24,128+31,0", "r1=FFFFFFFFAAAAAAAA r2=000000AB00000000", "r1=000000ABAAAAAAAA"},
      {"risblg 1,2,24,128+31,32", "r1=AAAAAAAAFFFFFFFF r2=000000CD00000000", "r1=AAAAAAAA000000CD"},
      {"risblg 1,2,28,3,0", "r1=AAAAAAAA0FFFFFF0 r2=F000000F", "r1=AAAAAAAAFFFFFFFF"},
  });
}

TEST(Rotate, CombinesSelectedBits) {
  expect_cases({
      {"rnsbg 1,2,0,63,0", "r1=FF00FF00FF00FF00 r2=0F0F0F0F0F0F0F0F", "r1=0F000F000F000F00 cc=1"},
      {"rnsbg 1,2,128+0,63,0", "r1=FF00FF00FF00FF00 r2=0F0F0F0F0F0F0F0F", "cc=1"},
      // The code and the change come from the selected bits alone.
      {"rxsbg 1,2,0,7,0", "r1=FF00000000000000 r2=FF000000000000FF", "r1=0 cc=0"},
      {"rosbg 1,2,32,63,32", "r1=1 r2=8000000000000000", "r1=80000001 cc=1"},
      {"rosbg 1,2,128+32,63,32", "r1=1 r2=0", "cc=1"},
  });
}

}  // namespace
}  // namespace tormel::engine::s390x
