/*
 * Checks the stored definitions through the store and, by direct SQL, the columns and JSON beneath
 * it. The fixture stores `space` on one of two Nodes; later edits to `space` change only the local
 * copy until it is put again, so it also serves as the expected value. States that the store would
 * not write itself, such as broken JSON, are planted by SQL.
 */
#include <atomic>
#include <thread>

#include "internal/store/store_fixture.h"
#include "pkg/base/json_form.h"

namespace tormel::store {
namespace {

using namespace domain;

class ExecutionSpaceStoreTest : public StoreFixture {
 protected:
  ExecutionSpaceStoreTest() {
    PutNode(test::ValidNode());
    PutNode({.ID = kOtherNode, .Name = "other"});
    Must(definitions.PutExecutionSpace(ctx, space));
  }
  ExecutionSpace Stored() { return Must(definitions.GetExecutionSpace(ctx, space.ID)); }
  // Shows the JSON as written, without the Node and lock that a normal read takes from the
  // columns. The query has no WHERE, so it suits tests with a single row.
  ExecutionSpace StoredJSON() {
    return Must(json::Decode<ExecutionSpace>(Text("SELECT spec FROM execution_spaces")));
  }

  static constexpr char kOtherNode[] = "another";
  ExecutionSpace space = test::ValidS390XSpace();
  Lock anns_lock{"maintenance", "ann", Time::FromUnix(1'800'000'000, 5), "new disks"};
};

TEST_F(ExecutionSpaceStoreTest, NameAndNumberAreUniquePerNodeAndOrderTheLists) {
  // Same name and number as `space`, but on the other Node, where both are free.
  ExecutionSpace elsewhere = space;
  elsewhere.ID = "elsewhere";
  elsewhere.NodeID = kOtherNode;
  EXPECT_THAT(Must(definitions.ListExecutionSpaces(ctx, kOtherNode)), IsEmpty());
  EXPECT_OK(definitions.PutExecutionSpace(ctx, elsewhere));

  ExecutionSpace second{.ID = "a", .NodeID = space.NodeID, .Name = "a", .ExecutionSpaceID = 1};
  // ID and name are new here, so the number 1 is what clashes; with 10 the same definition is
  // accepted.
  EXPECT_THAT(definitions.PutExecutionSpace(ctx, second), FailsAs(ErrConflict));
  second.ExecutionSpaceID = 10;
  EXPECT_OK(definitions.PutExecutionSpace(ctx, second));
  // Keeps the ID of `second`, so this takes the update path of the upsert, which must refuse a
  // taken name as well.
  ExecutionSpace renamed = second;
  renamed.Name = space.Name;
  EXPECT_THAT(definitions.PutExecutionSpace(ctx, renamed), FailsAs(ErrConflict));

  // Also shows that the refused rename left `second` as it was.
  EXPECT_THAT(Must(definitions.ListExecutionSpaces(ctx, space.NodeID)), ElementsAre(space, second));
  EXPECT_THAT(Must(definitions.ListAllExecutionSpaces(ctx)), ElementsAre(elsewhere, space, second));
}

TEST_F(ExecutionSpaceStoreTest, DefinitionAndColumnAgreeOnTheNode) {
  ExecutionSpace moved = space;
  moved.NodeID = kOtherNode;
  // Asking for another Node is not an error; the stored one is simply kept.
  ASSERT_OK(definitions.PutExecutionSpace(ctx, moved));
  EXPECT_EQ(Text("SELECT node_id FROM execution_spaces"), space.NodeID);
  EXPECT_EQ(StoredJSON().NodeID, space.NodeID);

  // Putting a definition keeps column and JSON in step, so the disagreement has to be planted.
  Must(raw.Exec("UPDATE execution_spaces SET spec = ?", {json::Encode(moved)}));
  EXPECT_EQ(Stored().NodeID, space.NodeID);
}

TEST_F(ExecutionSpaceStoreTest, RewritingADefinitionNeitherDropsNorPlacesALock) {
  space.Lock = Lock{.Reason = "smuggled", .Holder = "bob"};
  ASSERT_OK(definitions.PutExecutionSpace(ctx, space));
  EXPECT_FALSE(Stored().Lock);
  EXPECT_FALSE(StoredJSON().Lock);

  ASSERT_OK(definitions.SetLock(ctx, space.ID, anns_lock));
  // `space` still carries bob's lock at this point, and ann's must survive both this rewrite and
  // the change of state.
  ASSERT_OK(definitions.PutExecutionSpace(ctx, space));
  ASSERT_OK(definitions.SetDesiredState(ctx, space.ID, kDesiredActive));
  space.Lock = anns_lock;
  space.DesiredState = kDesiredActive;
  // Comparing whole values shows that the lock comes back from its column, though the JSON below
  // holds none.
  EXPECT_THAT(Must(definitions.ListAllExecutionSpaces(ctx)), ElementsAre(space));
  EXPECT_EQ(Text("SELECT desired_state FROM execution_spaces"), "active");
  EXPECT_FALSE(StoredJSON().Lock);
}

TEST_F(ExecutionSpaceStoreTest, LockYieldsOnlyToItsHolderOrToForce) {
  ASSERT_OK(definitions.SetLock(ctx, space.ID, {.Reason = "first", .Holder = "ann"}));
  // The same holder may replace the lock; the refusals below quote the new reason.
  ASSERT_OK(definitions.SetLock(ctx, space.ID, anns_lock));
  EXPECT_THAT(definitions.SetLock(ctx, space.ID, {.Reason = "mine", .Holder = "bob"}),
              FailsWith("cannot lock it: the Execution Space is locked (maintenance) by ann: "
                        "new disks"));
  Status refused = definitions.ClearLock(ctx, space.ID, "bob", false);
  EXPECT_THAT(refused, FailsAs(ErrLocked));
  EXPECT_THAT(refused, FailsWith(StartsWith("cannot unlock it: ")));
  // Neither refused attempt changed anything.
  EXPECT_EQ(Stored().Lock, anns_lock);

  for (auto [holder, force] : {std::pair("ann", false), std::pair("bob", true)}) {
    // Placed anew in each round, as the round before lifted it.
    ASSERT_OK(definitions.SetLock(ctx, space.ID, anns_lock));
    EXPECT_OK(definitions.ClearLock(ctx, space.ID, holder, force));
    EXPECT_FALSE(Stored().Lock) << holder;
  }

  // A marker that any write by the store would replace with a time.
  Run("UPDATE execution_spaces SET updated_at = 'untouched'");
  EXPECT_OK(definitions.ClearLock(ctx, space.ID, "bob", false));
  EXPECT_EQ(Text("SELECT updated_at FROM execution_spaces"), "untouched");
}

TEST_F(ExecutionSpaceStoreTest, UnreadableLockIsReportedAndCanBeRepaired) {
  // Invalid JSON makes reading fail, but it names no holder, so anyone can lift the lock without
  // force or, further down, replace it.
  Run("UPDATE execution_spaces SET lock = '{'");
  EXPECT_THAT(definitions.GetExecutionSpace(ctx, space.ID),
              FailsWith(StartsWith("Execution Space " + space.ID + ": stored lock is unreadable")));
  EXPECT_OK(definitions.ClearLock(ctx, space.ID, "anyone", false));
  EXPECT_EQ(Stored(), space);

  Run("UPDATE execution_spaces SET lock = '{'");
  EXPECT_OK(definitions.SetLock(ctx, space.ID, anns_lock));
  EXPECT_EQ(Stored().Lock, anns_lock);
}

TEST_F(ExecutionSpaceStoreTest, UnreadableDefinitionIsReportedAndNotOverwritten) {
  // Well-formed JSON with a value that the definition does not accept, so parsing must check more
  // than syntax.
  Run(R"(UPDATE execution_spaces SET spec = '{"vcpus":-1}')");
  auto named = StartsWith("Execution Space " + space.ID + ": stored definition is unreadable: ");
  EXPECT_THAT(definitions.GetExecutionSpace(ctx, space.ID), FailsWith(named));
  // Changing the state rewrites the whole JSON, so it must fail here rather than replace what it
  // could not read.
  EXPECT_THAT(definitions.SetDesiredState(ctx, space.ID, kDesiredActive), FailsWith(named));
  // The lists use messages of their own, which do not name the row.
  EXPECT_THAT(definitions.ListExecutionSpaces(ctx, space.NodeID),
              FailsWith(StartsWith("a stored Execution Space is unreadable: ")));
  EXPECT_THAT(definitions.ListAllExecutionSpaces(ctx),
              FailsWith(StartsWith("stored Execution Space definition is unreadable: ")));
}

TEST_F(ExecutionSpaceStoreTest, DeletedDefinitionIsNotFound) {
  ASSERT_OK(definitions.DeleteExecutionSpace(ctx, space.ID));
  EXPECT_THAT(definitions.GetExecutionSpace(ctx, space.ID), FailsAs(ErrNotFound));
  EXPECT_THAT(definitions.DeleteExecutionSpace(ctx, space.ID), FailsAs(ErrNotFound));
  EXPECT_THAT(definitions.SetDesiredState(ctx, space.ID, kDesiredActive), FailsAs(ErrNotFound));
  EXPECT_THAT(definitions.SetLock(ctx, space.ID, anns_lock), FailsAs(ErrNotFound));
  // Force overrides a holder but not absence, although lifting a missing lock from an existing row
  // succeeds.
  EXPECT_THAT(definitions.ClearLock(ctx, space.ID, "ann", true), FailsAs(ErrNotFound));
}

TEST_F(ExecutionSpaceStoreTest, ListSucceedsWhileDefinitionsAreDeleted) {
  // Declared before the thread, so that the thread is joined before the flag goes away, even when
  // an assertion returns early.
  std::atomic<bool> done = false;
  std::jthread deleting([&] {
    ExecutionSpace fleeting = test::ValidS370Space();
    for (int round = 0; round < 100; ++round) {
      EXPECT_OK(definitions.PutExecutionSpace(ctx, fleeting));
      EXPECT_OK(definitions.DeleteExecutionSpace(ctx, fleeting.ID));
    }
    done = true;
  });
  // Lists while the other thread adds and removes a row 100 times. A list that first read the IDs
  // and then fetched each row could meet one just deleted and fail with ErrNotFound.
  while (!done) {
    ASSERT_OK(definitions.ListExecutionSpaces(ctx, space.NodeID));
    ASSERT_OK(definitions.ListAllExecutionSpaces(ctx));
  }
}

}  // namespace
}  // namespace tormel::store
