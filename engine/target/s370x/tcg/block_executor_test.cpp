#include <gtest/gtest.h>

#include "engine/target/s370x/testing/test_machine.h"

namespace tormel::engine::s370x {
namespace {

TEST(BlockExecutor, CountsEveryIterationOfALoop) {
  for (const MachineOptions& way : kEveryWay) {
    TestMachine machine(way);
    EXPECT_EQ(machine.run("l 1,n; la 3,2; isk 4,0; loop: ar 2,3; bct 1,loop; svc 0; n: .long 5000"),
              ProgramCode::kNone);
    EXPECT_EQ(machine.env.gpr[2], 10000u) << way;
    EXPECT_EQ(machine.cpu.executed_instructions(), 10004u) << way;
  }
}

}  // namespace
}  // namespace tormel::engine::s370x
