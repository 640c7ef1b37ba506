#include "internal/daemon/extension_sources.h"

#include "internal/store/store_fixture.h"

namespace tormel::daemon {
namespace {

using test::Must;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ExtensionSourcesTest : public store::StoreFixture {
 protected:
  ExtensionSourcesTest() {
    local.ExternalNetworks.push_back(
        {.ID = "extnet-3", .Name = "lan2", .Kind = domain::kNetworkBridge, .Bridge = "br-a"});
    // The same bridge twice gives one name.
    local.ExternalNetworks.push_back(
        {.ID = "extnet-4", .Name = "lan3", .Kind = domain::kNetworkBridge, .Bridge = "br0"});
    PutNode(local);
    remote.ID = "node-remote";
    remote.UUID = "";
    remote.Name = "node2";
    remote.Kind = domain::kNodeRemote;
    remote.StoragePools[0].ID = "pool-remote";
    for (auto& network : remote.ExternalNetworks) network.ID += "-remote";
    remote.InternalNetworks[0].ID += "-remote";
    remote.ExternalNetworks[1].Bridge = "br-remote";
    PutNode(remote);
  }

  // On the Node's user-mode network "nat", or on the bridged "lan" when `bridged`.
  domain::ExecutionSpace Space(const std::string& id, const domain::Node& node, bool bridged,
                               uint16_t number) {
    domain::ExecutionSpace space = test::ValidS390XSpace();
    space.ID = space.Name = id;
    space.NodeID = node.ID;
    space.ExecutionSpaceID = number;
    space.Devices[0].Volume = id + ".ckd";
    space.Networks[0].MAC = "02:00:00:00:00:0" + std::to_string(number);
    space.Networks[0].Network = bridged ? "lan" : "nat";
    space.Networks[0].Forwards = {{.Protocol = "tcp", .HostPort = 2200, .GuestPort = 22,
                                   .Name = "ssh"}};
    return space;
  }
  void Put(const domain::ExecutionSpace& space) {
    Must(definitions.PutExecutionSpace(ctx, space));
  }

  domain::Node local = test::ValidNode(dir.Path("pool"));
  domain::Node remote = test::ValidNode(dir.Path("pool2"));
};

TEST_F(ExtensionSourcesTest, BridgesOfLocalNodesSortedOnce) {
  EXPECT_THAT(Must(Bridges(ctx, *database)), ElementsAre("br-a", "br0"));
}

TEST_F(ExtensionSourcesTest, PublicationsLeaveOutUserModeNetworks) {
  Put(Space("nat1", local, false, 1));
  Put(Space("lan1", local, true, 2));
  domain::ExecutionSpace plain = Space("quiet", local, true, 3);
  plain.Networks[0].Forwards.clear();
  Put(plain);
  Put(Space("far", remote, true, 4));

  std::vector<extension::Publication> published = Must(Publications(ctx, *database));
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].ExecutionSpaceID, "lan1");
  // No runtime row: not running.
  EXPECT_FALSE(published[0].Running);
  EXPECT_THAT(published[0].MACs, ElementsAre("02:00:00:00:00:02"));
  ASSERT_EQ(published[0].Ports.size(), 1u);
  EXPECT_EQ(published[0].Ports[0],
            (extension::PublishedPort{.Protocol = "tcp", .HostPort = 2200, .GuestPort = 22,
                                      .Name = "ssh", .Network = "osa0",
                                      .Scope = domain::kScopeExternal}));

  Must(runtimes.PutRuntime(ctx, {.ExecutionSpaceID = "lan1", .Observed = domain::kObservedPaused}));
  EXPECT_TRUE(Must(Publications(ctx, *database))[0].Running);
}

TEST_F(ExtensionSourcesTest, GuestAccessCoversEveryNodeButOnlyInitialisedGuests) {
  domain::ExecutionSpace far = Space("far", remote, true, 1);
  far.GuestInit = {.Enabled = true, .User = "linux", .Password = "pw", .SSHPrivateKey = "key"};
  Put(far);
  domain::ExecutionSpace named = Space("named", local, true, 2);
  named.GuestInit = {.Enabled = true, .Hostname = "guest.example", .User = "ann"};
  Put(named);
  Put(Space("plain", local, true, 3));

  // The engine runs with the adapters it was started with.
  Must(runtimes.PutRuntime(ctx, {.ExecutionSpaceID = "named"}));
  domain::ExecutionSpace applied = named;
  applied.Networks[0].MAC = "02:aa:00:00:00:01";
  Must(runtimes.SetAppliedDefinition(ctx, applied));

  const std::vector<extension::GuestConnection> access = Must(GuestAccess(ctx, *database));
  ASSERT_EQ(access.size(), 2u);
  EXPECT_EQ(access[0], (extension::GuestConnection{.ExecutionSpaceID = "named",
                                                   .Name = "named",
                                                   .Hostname = "guest.example",
                                                   .User = "ann",
                                                   .MACs = {"02:aa:00:00:00:01"}}));
  EXPECT_EQ(access[1], (extension::GuestConnection{.ExecutionSpaceID = "far",
                                                   .Name = "far",
                                                   .Hostname = "far",
                                                   .User = "linux",
                                                   .PrivateKey = "key",
                                                   .Password = "pw",
                                                   .MACs = {"02:00:00:00:00:01"}}));
}

TEST_F(ExtensionSourcesTest, SnapshotSummarisesNodesAndTheirExecutionSpaces) {
  domain::ExecutionSpace space = Space("lan1", local, true, 1);
  space.GuestInit = {.Enabled = true, .User = "ann"};
  Put(space);
  Put(Space("nat2", local, false, 2));
  Must(runtimes.PutRuntime(ctx, {.ExecutionSpaceID = "nat2", .Observed = domain::kObservedRunning}));

  const extension::Snapshot snapshot = Must(SnapshotOf(ctx, *database, nullptr));
  EXPECT_EQ(snapshot.Product, "TORMEL");
  ASSERT_EQ(snapshot.Nodes.size(), 2u);
  const extension::NodeSummary& node = snapshot.Nodes[0];
  EXPECT_EQ(node.Name, "node1");
  EXPECT_EQ(node.VCPUs, 8);
  EXPECT_THAT(node.StoragePools, ElementsAre("default (dir)"));
  EXPECT_THAT(node.Networks,
              ElementsAre("lan (external, bridge)", "lan2 (external, bridge)",
                          "lan3 (external, bridge)", "nat (external, user)", "lab (internal)"));
  ASSERT_EQ(node.ExecutionSpaces.size(), 2u);
  EXPECT_EQ(node.ExecutionSpaces[0],
            (extension::ExecutionSpaceSummary{.ID = "lan1",
                                              .Name = "lan1",
                                              .State = "inactive",
                                              .VCPUs = 2,
                                              .MemoryBytes = domain::kGiB,
                                              .Devices = {"dasd0 eckd on fe.0.0100"},
                                              .Networks = {"osa0 osa on lan"},
                                              .Hostname = "lan1",
                                              .User = "ann"}));
  // The observed state wins over the desired one.
  EXPECT_EQ(node.ExecutionSpaces[1].State, "running");
  EXPECT_THAT(node.ExecutionSpaces[1].Hostname, IsEmpty());
  EXPECT_EQ(snapshot.Nodes[1].Name, "node2");
}

}  // namespace
}  // namespace tormel::daemon
