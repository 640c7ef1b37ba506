#include "engine/target/s390x/testing/instruction_case.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tormel::engine::s390x {
namespace {

using s370x::HarnessCheck;

// The harness is the oracle of every instruction test: a case that is wrong must fail, and
// with a message that says where.
TEST(InstructionCase, FailsWhereTheMachineDiffersFromTheCase) {
  const HarnessCheck checks[] = {
      {{"lgr 2,3", "r3=123456789", "r2=123456789"}, ""},
      {{"lgr 2,3", "r3=123456789", "r2=6"}, "r2 is 123456789, not 6"},
      {{"lgr 2,3", "r3=123456789", ""}, "r2=123456789"},
      {{"mviy 0x2801,0xAB", "", "@2801=AB"}, ""},
      {{"mviy 0x2801,0xAB", "", ""}, "@2801 is AB"},
      // Access registers are compared as the general registers are.
      {{"sar 2,3", "r3=7", "a2=7"}, ""},
      {{"sar 2,3", "r3=7", ""}, "a2=7"},
      {{"sar 2,3", "r3=7", "a2=8"}, "a2 is 7, not 8"},
      // Floating-point values are not aligned.
      {{"ldr 2,4", "f4=41", "f2=41"}, ""},
      {{"ldr 2,4", "f4=41", ""}, "f2=0000000000000041"},
      {{"sske 2,3", "r2=A8 r3=3000", "k3000=A8"}, ""},
      {{"sske 2,3", "r2=A8 r3=3000", "k3000=A0"}, "k3000 is A8, not A0"},
      {{"spx 0x800", "@800=00004000", "px=4000"}, ""},
      {{"spx 0x800", "@800=00004000", "px=8000"}, "px is 4000, not 8000"},
  };
  expect_harness_checks(checks, [](const InstructionCase& each) { expect_cases({each}); });
}

TEST(InstructionCase, RefusesStatesItCannotRead) {
  TestMachine machine;
  EXPECT_THROW(set_state(machine, "r1=1 x1=2"), std::invalid_argument);
  EXPECT_THROW(set_state(machine, "psw=0"), std::invalid_argument);
  EXPECT_THROW(set_state(machine, "r1"), std::invalid_argument);
}

}  // namespace
}  // namespace tormel::engine::s390x
