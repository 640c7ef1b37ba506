#include "engine/target/s390x/testing/instruction_case.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tormel::engine::s390x {
namespace {

// The messages of the failures that the cases report, which are kept from the test.
std::string failures_of(const InstructionCase& each) {
  testing::TestPartResultArray results;
  {
    const testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    expect_cases({each});
  }
  std::string messages;
  for (int i = 0; i < results.size(); ++i) messages += results.GetTestPartResult(i).message();
  return messages;
}

// The harness is the oracle of every instruction test: a case that is wrong must fail, and
// with a message that says where.
TEST(InstructionCase, FailsWhereTheMachineDiffersFromTheCase) {
  struct Row {
    InstructionCase each;
    std::string failure;  // empty where the case holds
  };
  const Row rows[] = {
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
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.each.source << " | " << row.each.changes);
    const std::string failures = failures_of(row.each);
    if (row.failure.empty()) {
      EXPECT_EQ(failures, "");
    } else {
      EXPECT_NE(failures.find(row.failure), std::string::npos) << failures;
    }
  }
}

TEST(InstructionCase, RefusesStatesItCannotRead) {
  TestMachine machine;
  EXPECT_THROW(set_state(machine, "r1=1 x1=2"), std::invalid_argument);
  EXPECT_THROW(set_state(machine, "psw=0"), std::invalid_argument);
  EXPECT_THROW(set_state(machine, "r1"), std::invalid_argument);
}

}  // namespace
}  // namespace tormel::engine::s390x
