/*
 * Exercises RuntimeStore against a real database file. The fixture first stores a node and a
 * definition, because a runtime row refers to its definition; each test then starts without a
 * runtime row. Values that the store would not write itself, such as an old change time or broken
 * JSON, are planted through the second connection `raw`.
 */
#include "internal/store/store_fixture.h"

namespace tormel::store {
namespace {

using namespace domain;

class RuntimeStoreTest : public StoreFixture {
 protected:
  RuntimeStoreTest() {
    // The definition's row refers to its node's row, so the node goes in first.
    PutNode(test::ValidNode());
    Must(definitions.PutExecutionSpace(ctx, space));
  }
  Runtime Stored() { return Must(runtimes.GetRuntime(ctx, id)); }

  const ExecutionSpace space = test::ValidS390XSpace();
  // Members are initialised in declaration order: `id` needs `space`, and `running` needs `id`.
  const std::string id = space.ID;
  // The start ticks are 2^64 - 2, beyond SQLite's signed 64-bit integers, so comparing whole
  // records also checks that such values survive the round trip.
  Runtime running{id, "qmp", "console", 41, ~uint64_t{1}, "token", true, kObservedRunning, "error"};
};

TEST_F(RuntimeStoreTest, ChangeTimeMovesOnlyWithTheObservedState) {
  EXPECT_THAT(runtimes.GetRuntime(ctx, id), FailsAs(ErrNotFound));
  ASSERT_OK(runtimes.PutRuntime(ctx, {.ExecutionSpaceID = id, .Observed = kObservedRunning}));
  EXPECT_FALSE(Stored().StateChangedAt.IsZero());

  // A time far in the past (2001) makes a renewed stamp show, however little time passes between
  // two writes.
  const Time long_ago = Time::FromUnix(1'000'000'000);
  Must(raw.Exec("UPDATE runtimes SET state_changed_at = ?", {long_ago.Format()}));
  // The sockets, PID and token differ from the stored row but the observed state does not, so the
  // planted time must stay.
  ASSERT_OK(runtimes.PutRuntime(ctx, running));
  running.StateChangedAt = long_ago;
  EXPECT_EQ(Stored(), running);

  running.Observed = kObservedPaused;
  // `running` still carries `long_ago` here; the store must disregard it and stamp the present.
  ASSERT_OK(runtimes.PutRuntime(ctx, running));
  EXPECT_GT(Stored().StateChangedAt, long_ago);
}

TEST_F(RuntimeStoreTest, ConditionalWriteNeedsTheWholeProcessIdentity) {
  // Without a row, a `seen` with PID 41 does not match, and nothing may be inserted; the next line
  // relies on the row still being absent.
  EXPECT_FALSE(Must(runtimes.PutRuntimeIf(ctx, running, running)));
  EXPECT_TRUE(Must(runtimes.PutRuntimeIf(ctx, Runtime(), running)));

  const Runtime stopped{.ExecutionSpaceID = id, .Observed = kObservedInactive};
  // Each copy differs from the stored row in exactly one of the three identity fields, so a
  // comparison that left one out would let its copy through.
  Runtime stale[] = {running, running, running};
  stale[0].PID++;
  stale[1].StartTicks++;
  stale[2].InstanceToken = "earlier";
  for (const Runtime& seen : stale) EXPECT_FALSE(Must(runtimes.PutRuntimeIf(ctx, seen, stopped)));
  EXPECT_EQ(Stored().PID, running.PID);

  EXPECT_TRUE(Must(runtimes.PutRuntimeIf(ctx, running, stopped)));
  EXPECT_EQ(Stored().PID, 0);
}

TEST_F(RuntimeStoreTest, AppliedDefinitionLivesBesideTheRuntimeRow) {
  // Succeeds without a runtime row but records nothing, as the next line confirms.
  EXPECT_OK(runtimes.SetAppliedDefinition(ctx, space));
  EXPECT_FALSE(Must(runtimes.GetAppliedDefinition(ctx, id)));

  Must(runtimes.PutRuntime(ctx, running));
  EXPECT_OK(runtimes.SetAppliedDefinition(ctx, space));
  // Writing the row again must not clear the definition recorded beside it.
  Must(runtimes.PutRuntime(ctx, running));
  EXPECT_EQ(Must(runtimes.GetAppliedDefinition(ctx, id)), space);

  // A lone brace is incomplete JSON. Reading it must give an empty optional and not an error,
  // which Must would not accept.
  Run("UPDATE runtimes SET applied_spec = '{'");
  EXPECT_FALSE(Must(runtimes.GetAppliedDefinition(ctx, id)));
}

}  // namespace
}  // namespace tormel::store
