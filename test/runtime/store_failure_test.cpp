#include <functional>

#include "test/runtime/suite.h"

namespace tormel::runtime {
namespace {

using StoreFailure = NodeTest;

// A step that fails in a real database, through a trigger on the table that it writes.
struct BrokenStep {
  std::string step;
  std::string event;  // As in "DELETE ON activations".
  std::function<Status(Manager&, const Context&)> operation;
  bool engine_ends_first = false;
};

TEST_F(StoreFailure, AFailedStepIsLoggedAndRepairedOnceTheStoreRecovers) {
  const BrokenStep cases[] = {
      {"releasing the activation claim", "DELETE ON activations",
       [](Manager& manager, const Context& ctx) {
         return manager.ForceStop(ctx, kActor, "es", /*force=*/true);
       }},
      {"releasing the activation claim", "DELETE ON activations",
       [](Manager& manager, const Context& ctx) {
         return manager.Deactivate(ctx, kActor, "es", /*force=*/false);
       },
       /*engine_ends_first=*/true},
      {"recording the stop", "UPDATE ON runtimes",
       [](Manager& manager, const Context& ctx) { return manager.Shutdown(ctx, kActor, "es"); }},
      {"recording the observed state", "UPDATE ON runtimes",
       [](Manager& manager, const Context& ctx) { return manager.Reset(ctx, kActor, "es"); }},
  };
  for (const BrokenStep& broken : cases) {
    SCOPED_TRACE(broken.step + " under " + broken.event);
    const domain::Runtime engine = Activate("es");
    if (broken.engine_ends_first) {
      ASSERT_OK(KillEngine(engine));
    }
    RunSQL("CREATE TRIGGER broken BEFORE " + broken.event +
           " BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    const size_t logged = log.text().size();

    ASSERT_OK(broken.operation(*manager, ctx));
    EXPECT_THAT(log.text().substr(logged),
                AllOf(HasSubstr("level=WARN"), HasSubstr("step=\"" + broken.step + "\""),
                      HasSubstr("execution_space_id=es"), HasSubstr("injected failure")));

    RunSQL("DROP TRIGGER broken");
    Must(manager->Reconcile(ctx, kActor, /*act=*/false));
    if (Alive(Record("es"))) {
      ASSERT_OK(manager->ForceStop(ctx, kActor, "es", /*force=*/true));
    }
    // Reconcile cannot tell a stop whose record was lost from an engine that ended by itself.
    EXPECT_FALSE(Alive(engine));
    EXPECT_EQ(Claim("es"), "");
    EXPECT_EQ(Record("es").PID, 0);
    Activate("es");
    ASSERT_OK(manager->ForceStop(ctx, kActor, "es", /*force=*/true));
  }
}

TEST_F(StoreFailure, AClaimThatFailsToBeReleasedOnceIsReleasedAtTheSecondTry) {
  const domain::Runtime engine = Activate("es");
  // RAISE(FAIL) keeps what the statement did before it, so the trigger disarms itself.
  RunSQL(
      "CREATE TABLE armed (x); INSERT INTO armed VALUES (1);"
      "CREATE TRIGGER broken BEFORE DELETE ON activations WHEN EXISTS (SELECT 1 FROM armed)"
      " BEGIN DELETE FROM armed; SELECT RAISE(FAIL, 'injected failure'); END");
  ASSERT_OK(manager->ForceStop(ctx, kActor, "es", /*force=*/true));
  EXPECT_EQ(Claim("es"), "");
  EXPECT_THAT(log.text(), Not(HasSubstr("injected failure")));
  ExpectStopped(engine);
}

}  // namespace
}  // namespace tormel::runtime
