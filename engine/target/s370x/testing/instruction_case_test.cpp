/*
 * Tests the harness itself, with cases that hold and cases that are deliberately wrong, and with
 * state texts that must be rejected. Each wrong case is paired with a part of the message it must
 * produce, so a harness that passes everything, or fails without naming the place, is caught.
 */
#include "engine/target/s370x/testing/instruction_case.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tormel::engine::s370x {
namespace {

// The harness is the oracle of every instruction test: a case that is wrong must fail, and
// with a message that says where.
TEST(InstructionCase, FailsWhereTheMachineDiffersFromTheCase) {
  // Where `changes` is empty, the difference is found by comparing whole machines: after lr 2,3
  // the register summary has r2=5 on one side only. Values such as ia are compared only when
  // named; there, la is 4 bytes long at 200, which gives 204.
  const HarnessCheck checks[] = {
      {{"lr 2,3", "r3=5", "r2=5"}, ""},
      {{"lr 2,3", "r3=5", "r2=6"}, "r2 is 5, not 6"},
      {{"lr 2,3", "r3=5", ""}, "r2=5"},
      {{"mvi 0x800,0xAB", "", "@800=AB"}, ""},
      {{"mvi 0x800,0xAB", "", "@800=AC"}, "@800 is AB, not AC"},
      {{"mvi 0x801,0xAB", "", ""}, "@801 is AB"},
      {{"ltr 2,2", "r2=80000000", "cc=2"}, "cc is 1, not 2"},
      // Floating-point values are left-aligned.
      {{"ler 2,4", "f4=41100000", "f2=41100000"}, ""},
      {{"ler 2,4", "f4=41100000", "f2=4110"}, ""},
      {{"ler 2,4", "f4=41100000", ""}, "f2=4110000000000000"},
      {{"la 1,0x800", "", "r1=800 ia=204"}, ""},
      {{"la 1,0x800", "", "r1=800 ia=208"}, "ia is 204, not 208"},
      {{".long 0", "", "pgm=1 ilen=2"}, ""},
      {{".long 0", "", "pgm=1 ilen=4"}, "ilen is 2, not 4"},
      {{"ssk 2,3", "r2=AA r3=1800", "k1800=AA"}, ""},
      {{"ssk 2,3", "r2=AA r3=1800", "k1800=A8"}, "k1800 is AA, not A8"},
  };
  // Passing one case at a time keeps the failures of one check out of the next.
  expect_harness_checks(checks, [](const InstructionCase& each) { expect_cases({each}); });
}

// The inputs fail at different points: r1 has no equals sign and is refused in parsing, while x1,
// mask and a1 parse but match no state of this machine, whether set or read.
TEST(InstructionCase, RefusesStatesItCannotRead) {
  TestMachine machine;
  EXPECT_THROW(set_state(machine, "r1=1 x1=2"), std::invalid_argument);
  EXPECT_THROW(set_state(machine, "mask=0"), std::invalid_argument);
  EXPECT_THROW(set_state(machine, "r1"), std::invalid_argument);
  EXPECT_THROW(expect_state(machine, "a1=0"), std::invalid_argument);
}

}  // namespace
}  // namespace tormel::engine::s370x
