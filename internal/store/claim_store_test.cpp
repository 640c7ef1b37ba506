/*
 * Checks that a claim excludes others by Execution Space and by token, first step by step and then
 * with threads racing over two connections. The fixture defines one Execution Space, because the
 * foreign key refuses claims on undefined ones.
 */
#include <atomic>
#include <latch>
#include <thread>

#include "internal/store/store_fixture.h"

namespace tormel::store {
namespace {

using namespace domain;
using ::testing::Pair;

class ClaimStoreTest : public StoreFixture {
 protected:
  // The members below are initialized before this body runs, so `space` is ready for use.
  ClaimStoreTest() {
    PutNode(test::ValidNode());
    Must(definitions.PutExecutionSpace(ctx, space));
  }

  const ExecutionSpace space = test::ValidS390XSpace();
  // Must stay declared after `space`, from which it is initialized.
  const std::string id = space.ID;
};

TEST_F(ClaimStoreTest, ClaimIsExclusiveUntilReleased) {
  const ExecutionSpace other = test::ValidS370Space();
  Must(definitions.PutExecutionSpace(ctx, other));
  EXPECT_OK(claims.ReleaseActivation(ctx, id));
  ASSERT_OK(claims.ClaimActivation(ctx, id, "first"));
  EXPECT_THAT(claims.ClaimActivation(ctx, id, "second"),
              FailsWith("Execution Space is already active: " + id));
  // The other Execution Space is free; it is the token in use that makes this claim fail.
  EXPECT_THAT(claims.ClaimActivation(ctx, other.ID, "first"), FailsAs(ErrAlreadyActive));
  EXPECT_THAT(claims.ClaimActivation(ctx, "undefined", "third"),
              FailsWith("FOREIGN KEY constraint failed"));

  ASSERT_OK(claims.ReleaseActivation(ctx, id));
  ASSERT_OK(claims.ClaimActivation(ctx, id, "second"));
  // The claim now belongs to "second", so a release with the earlier token must leave it alone.
  EXPECT_FALSE(Must(claims.ReleaseActivationIf(ctx, id, "first")));
  EXPECT_THAT(Must(claims.ListActivations(ctx)), ElementsAre(Pair(id, "second")));
  EXPECT_TRUE(Must(claims.ReleaseActivationIf(ctx, id, "second")));
  EXPECT_THAT(Must(claims.ListActivations(ctx)), IsEmpty());
}

TEST_F(ClaimStoreTest, SimultaneousClaimsOverTwoConnectionsHaveOneWinner) {
  constexpr int kClaimants = 8;
  // A second connection to the same file, so that the exclusion has to come from the database and
  // not from a lock within one Database object.
  auto second_database = Must(Open(ctx, path));
  ClaimStore second_claims(*second_database);
  std::latch start(kClaimants);
  std::atomic<int> won = 0, refused = 0;
  {
    // The jthreads join at the end of this block, so both counters are final when they are
    // checked.
    std::vector<std::jthread> claimants;
    for (int i = 0; i < kClaimants; ++i) {
      claimants.emplace_back([&, i] {
        start.arrive_and_wait();
        Status claim = (i % 2 ? claims : second_claims).ClaimActivation(ctx, id, std::to_string(i));
        won += claim.ok();
        refused += claim.Is(ErrAlreadyActive);
      });
    }
  }
  EXPECT_EQ(won, 1);
  EXPECT_EQ(refused, kClaimants - 1);
}

}  // namespace
}  // namespace tormel::store
