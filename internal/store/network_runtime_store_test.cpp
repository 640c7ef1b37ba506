/*
 * Checks that switch rows are separate for each network name, that a second Put replaces the
 * first, and that a cleared row reads as not found.
 */
#include "internal/store/store_fixture.h"

namespace tormel::store {
namespace {

using namespace domain;

class NetworkRuntimeStoreTest : public StoreFixture {
 protected:
  NetworkRuntimeStoreTest() {
    // The Node comes first because the Execution Space's row refers to it, as do the switch rows.
    PutNode(test::ValidNode());
    Must(definitions.PutExecutionSpace(ctx, space));
  }

  const ExecutionSpace space = test::ValidS390XSpace();
  const std::string id = space.ID;
};

TEST_F(NetworkRuntimeStoreTest, SwitchRowsAreKeptPerNetwork) {
  const std::string& node = space.NodeID;
  ASSERT_OK(network_runtimes.PutInternalNetworkRuntime(ctx, node, "lab", 1, 2));
  ASSERT_OK(network_runtimes.PutInternalNetworkRuntime(ctx, node, "lab", 3, 4));
  ASSERT_OK(network_runtimes.PutInternalNetworkRuntime(ctx, node, "qa", 5, 6));
  ASSERT_OK(network_runtimes.ClearInternalNetworkRuntime(ctx, node, "qa"));
  EXPECT_THAT(Must(network_runtimes.GetInternalNetworkRuntime(ctx, node, "lab")),
              ::testing::FieldsAre(3, 4));
  EXPECT_THAT(network_runtimes.GetInternalNetworkRuntime(ctx, node, "qa"), FailsAs(ErrNotFound));
  // The row is already gone, and clearing it again must still succeed.
  EXPECT_OK(network_runtimes.ClearInternalNetworkRuntime(ctx, node, "qa"));
}

}  // namespace
}  // namespace tormel::store
