/*
 * Runs a real sleeping process in place of an engine to check how waiting and killing treat one
 * that lives on and one that has already ended.
 */
#include "internal/runtime/engines.h"

#include <csignal>

#include "internal/runtime/process_identity.h"
#include "test/support/expect.h"
#include "test/support/programs.h"

namespace tormel::runtime {
namespace {

using namespace test;

TEST(KillEngine, AnEngineThatEndsJustBeforeTheSignalCountsAsKilled) {
  Background engine(ToolCommand({"sleep", "600"}));
  const domain::Runtime record{.ExecutionSpaceID = "es-1",
                               .PID = engine.pid(),
                               .StartTicks = Must(ReadProc(engine.pid())).StartTicks};
  // The process sleeps for 600 s, so the 20 ms limit is certain to pass first.
  EXPECT_THAT(WaitForExit(Patiently(), record, 20ms),
              FailsWith("Execution Space es-1 did not exit within 20ms"));

  ASSERT_OK(engine.process().Signal(SIGTERM));
  // The process must be gone before KillEngine gets the record, which still carries its PID and
  // start ticks.
  engine.Wait();
  EXPECT_OK(KillEngine(record));
}

}  // namespace
}  // namespace tormel::runtime
