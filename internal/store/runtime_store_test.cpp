#include <atomic>
#include <latch>
#include <thread>

#include "internal/store/store_fixture.h"

namespace tormel::store {
namespace {

using namespace domain;
using ::testing::Pair;

class RuntimeStoreTest : public StoreFixture {
 protected:
  RuntimeStoreTest() {
    PutNode(test::ValidNode());
    Must(store->PutExecutionSpace(ctx, space));
  }
  Runtime Stored() { return Must(store->GetRuntime(ctx, id)); }

  const ExecutionSpace space = test::ValidS390XSpace();
  const std::string id = space.ID;
  Runtime running{id, "qmp", "console", 41, ~uint64_t{1}, "token", true, kObservedRunning, "error"};
};

TEST_F(RuntimeStoreTest, ChangeTimeMovesOnlyWithTheObservedState) {
  EXPECT_THAT(store->GetRuntime(ctx, id), FailsAs(ErrNotFound));
  ASSERT_OK(store->PutRuntime(ctx, {.ExecutionSpaceID = id, .Observed = kObservedRunning}));
  EXPECT_FALSE(Stored().StateChangedAt.IsZero());

  const Time long_ago = Time::FromUnix(1'000'000'000);
  Must(raw.Exec("UPDATE runtimes SET state_changed_at = ?", {long_ago.Format()}));
  ASSERT_OK(store->PutRuntime(ctx, running));
  running.StateChangedAt = long_ago;
  EXPECT_EQ(Stored(), running);

  running.Observed = kObservedPaused;
  ASSERT_OK(store->PutRuntime(ctx, running));
  EXPECT_GT(Stored().StateChangedAt, long_ago);
}

TEST_F(RuntimeStoreTest, ConditionalWriteNeedsTheWholeProcessIdentity) {
  EXPECT_FALSE(Must(store->PutRuntimeIf(ctx, running, running)));
  EXPECT_TRUE(Must(store->PutRuntimeIf(ctx, Runtime(), running)));

  const Runtime stopped{.ExecutionSpaceID = id, .Observed = kObservedInactive};
  Runtime stale[] = {running, running, running};
  stale[0].PID++;
  stale[1].StartTicks++;
  stale[2].InstanceToken = "earlier";
  for (const Runtime& seen : stale) EXPECT_FALSE(Must(store->PutRuntimeIf(ctx, seen, stopped)));
  EXPECT_EQ(Stored().PID, running.PID);

  EXPECT_TRUE(Must(store->PutRuntimeIf(ctx, running, stopped)));
  EXPECT_EQ(Stored().PID, 0);
}

TEST_F(RuntimeStoreTest, ClaimIsExclusiveUntilReleased) {
  const ExecutionSpace other = test::ValidS370Space();
  Must(store->PutExecutionSpace(ctx, other));
  EXPECT_OK(store->ReleaseActivation(ctx, id));
  ASSERT_OK(store->ClaimActivation(ctx, id, "first"));
  EXPECT_THAT(store->ClaimActivation(ctx, id, "second"),
              FailsWith("Execution Space is already active: " + id));
  EXPECT_THAT(store->ClaimActivation(ctx, other.ID, "first"), FailsAs(ErrAlreadyActive));
  EXPECT_THAT(store->ClaimActivation(ctx, "undefined", "third"),
              FailsWith("FOREIGN KEY constraint failed"));

  ASSERT_OK(store->ReleaseActivation(ctx, id));
  ASSERT_OK(store->ClaimActivation(ctx, id, "second"));
  EXPECT_FALSE(Must(store->ReleaseActivationIf(ctx, id, "first")));
  EXPECT_THAT(Must(store->ListActivations(ctx)), ElementsAre(Pair(id, "second")));
  EXPECT_TRUE(Must(store->ReleaseActivationIf(ctx, id, "second")));
  EXPECT_THAT(Must(store->ListActivations(ctx)), IsEmpty());
}

TEST_F(RuntimeStoreTest, SimultaneousClaimsOverTwoConnectionsHaveOneWinner) {
  constexpr int kClaimants = 8;
  auto second_store = Must(Open(ctx, path));
  std::latch start(kClaimants);
  std::atomic<int> won = 0, refused = 0;
  {
    std::vector<std::jthread> claimants;
    for (int i = 0; i < kClaimants; ++i) {
      claimants.emplace_back([&, i] {
        start.arrive_and_wait();
        Status claim = (i % 2 ? store : second_store)->ClaimActivation(ctx, id, std::to_string(i));
        won += claim.ok();
        refused += claim.Is(ErrAlreadyActive);
      });
    }
  }
  EXPECT_EQ(won, 1);
  EXPECT_EQ(refused, kClaimants - 1);
}

TEST_F(RuntimeStoreTest, AppliedDefinitionLivesBesideTheRuntimeRow) {
  EXPECT_OK(store->SetAppliedDefinition(ctx, space));
  EXPECT_FALSE(Must(store->GetAppliedDefinition(ctx, id)));

  Must(store->PutRuntime(ctx, running));
  EXPECT_OK(store->SetAppliedDefinition(ctx, space));
  Must(store->PutRuntime(ctx, running));
  EXPECT_EQ(Must(store->GetAppliedDefinition(ctx, id)), space);

  Run("UPDATE runtimes SET applied_spec = '{'");
  EXPECT_FALSE(Must(store->GetAppliedDefinition(ctx, id)));
}

TEST_F(RuntimeStoreTest, SwitchRowsAreKeptPerNetwork) {
  const std::string& node = space.NodeID;
  ASSERT_OK(store->PutInternalNetworkRuntime(ctx, node, "lab", 1, 2));
  ASSERT_OK(store->PutInternalNetworkRuntime(ctx, node, "lab", 3, 4));
  ASSERT_OK(store->PutInternalNetworkRuntime(ctx, node, "qa", 5, 6));
  ASSERT_OK(store->ClearInternalNetworkRuntime(ctx, node, "qa"));
  EXPECT_THAT(Must(store->GetInternalNetworkRuntime(ctx, node, "lab")), ::testing::FieldsAre(3, 4));
  EXPECT_THAT(store->GetInternalNetworkRuntime(ctx, node, "qa"), FailsAs(ErrNotFound));
  EXPECT_OK(store->ClearInternalNetworkRuntime(ctx, node, "qa"));
}

TEST_F(RuntimeStoreTest, RetiredProfilesAreListedUntilTheirTablesAreDropped) {
  Run("INSERT INTO system_load_profiles SELECT '1', id, 'a', 'x', '', '' FROM nodes;"
      "INSERT INTO execution_space_profiles SELECT '2', id, 'c', 'y', '', '' FROM nodes;"
      "INSERT INTO execution_space_profiles SELECT '3', id, 'b', 'z', '', '' FROM nodes");
  using ::testing::FieldsAre;
  EXPECT_THAT(Must(store->RetiredProfiles(ctx)),
              ElementsAre(FieldsAre("execution-space", "3", space.NodeID, "b", "z"),
                          FieldsAre("execution-space", "2", space.NodeID, "c", "y"),
                          FieldsAre("system-load", "1", space.NodeID, "a", "x")));
  ASSERT_OK(store->DropProfileTables(ctx));
  EXPECT_OK(store->DropProfileTables(ctx));

  store = Must(Open(ctx, path));
  EXPECT_THAT(Must(store->RetiredProfiles(ctx)), IsEmpty());
}

}  // namespace
}  // namespace tormel::store
