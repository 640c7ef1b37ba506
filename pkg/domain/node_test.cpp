/*
 * Pins down the Node's JSON form, its health and state rules, and the bond's list of idle members.
 * The writing tests compare complete strings, so key order, omitted keys and null as against []
 * are all part of what they check, and a new field in a Describe method can mean updating the
 * expected text. FullNode supplies the filled-in record for the writing and round-trip tests,
 * while the health test starts from ValidNode.
 */
#include "pkg/domain/node.h"

#include "pkg/base/json_form.h"
#include "pkg/domain/fixtures.h"
#include "test/support/expect.h"

namespace tormel::domain {
namespace {

using test::Must;
using ::testing::HasSubstr;

// Kind is left empty, which is written as "local". Offering 8 processors where 4 were detected
// makes the health "attention", although the memory, 1024 of 2048 bytes, fits.
Node FullNode() {
  // The values are given by position, so they have to follow the order of the members in
  // HostInterface, BondFacts and BridgeFacts.
  const HostInterface interface {
    "bond0", "m", {"192.0.2.1/24"}, true, "bond", "up", 1000, 1500, "br0", {"eth0"}, 2,
        BondFacts{"802.3ad", {"eth0"}, "eth0", 100, "fast", "layer2", "pm", {"eth0"}},
        BridgeFacts{true, false}, 7, "eth1"
  };
  return {.ID = "qnod-1",
          .UUID = "u",
          .Name = "n",
          .Description = "d",
          .Host = "h",
          .ManagementAddress = "a",
          .ManagementPort = 8676,
          .ManagementToken = "secret-token",
          .TotalVCPUCapacity = 8,
          .TotalMemoryBytes = 1024,
          .StoragePools = {{.ID = "p1", .Name = "files", .Kind = kPoolDir, .Path = "/srv"},
                           {.ID = "p2",
                            .Name = "san",
                            .Kind = kPoolISCSI,
                            .Portal = "san",
                            .Target = "t",
                            .Initiator = "i",
                            .User = "chap",
                            .Password = "secret-password",
                            .Options = {{"o", "v"}}}},
          .ExternalNetworks = {{"e1", "eu", "lan", "ed", kNetworkBridge, "br0", "eth0"}},
          .InternalNetworks = {{"i1", "iu", "lab", "id", 5, 9000}},
          .State = kNodePartial,
          .VSAP = {true, "2-3", 2},
          .Facts = {"0.1",
                    "x86_64",
                    4,
                    2048,
                    {"console:tn3270"},
                    kConnectionConnected,
                    12.5,
                    "t",
                    "e",
                    {interface},
                    "probed"}};
}

// The lists show both treatments of null: pools and networks keep it, while capabilities and
// interfaces become []. The older keys are written too, even at 0.
TEST(NodeJSON, AnEmptyNodeIsWrittenWithItsDefaults) {
  EXPECT_EQ(
      json::Encode(Node()),
      R"({"id":"","uuid":"","name":"","kind":"local","hostname":"","allocatable_vcpus":0,)"
      R"("allocatable_memory_bytes":0,"storage_pools":null,"external_networks":null,)"
      R"("internal_networks":null,"state":"","vsap":{"enabled":false},"capabilities":[],)"
      R"("connection_status":"unknown","interfaces":[],"health":"unknown",)"
      R"("has_management_token":false,"host":"","total_vcpu_capacity":0,"total_memory_bytes":0})");
}

// The token and the pool password are replaced by has_management_token and has_password. The
// probed Hostname does not appear, and the portal "san" shows up in the location with port 3260
// added.
TEST(NodeJSON, AFullNodeIsWrittenFlatAndWithoutSecrets) {
  EXPECT_EQ(
      json::Encode(FullNode()),
      R"({"id":"qnod-1","uuid":"u","name":"n","description":"d","kind":"local","hostname":"h",)"
      R"("management_address":"a","management_port":8676,"allocatable_vcpus":8,)"
      R"("allocatable_memory_bytes":1024,"storage_pools":[{"id":"p1","name":"files","kind":"dir",)"
      R"("path":"/srv","location":"/srv","volume_kinds":["eckd","fba","raw"]},{"id":"p2",)"
      R"("name":"san","kind":"iscsi","portal":"san","target":"t","initiator":"i","user":"chap",)"
      R"("has_password":true,"options":{"o":"v"},"location":"iscsi://san:3260/t"}],)"
      R"("external_networks":[{"id":"e1","uuid":"eu","name":"lan","description":"ed",)"
      R"("kind":"bridge","bridge":"br0","host_interface":"eth0"}],"internal_networks":[{"id":"i1",)"
      R"("uuid":"iu","name":"lab","description":"id","segment":5,"mtu":9000}],"state":"partial",)"
      R"("vsap":{"enabled":true,"cpus":"2-3","threads":2},"tormel_version":"0.1",)"
      R"("architecture":"x86_64","detected_cpus":4,"detected_memory_bytes":2048,)"
      R"("capabilities":["console:tn3270"],"connection_status":"connected",)"
      R"("rated_mips_per_vcpu":12.5,"last_seen":"t","last_error":"e","interfaces":[{"name":"bond0",)"
      R"("mac":"m","addresses":["192.0.2.1/24"],"up":true,"kind":"bond","link_state":"up",)"
      R"("speed_mbps":1000,"mtu":1500,"master":"br0","ports":["eth0"],"guest_ports":2,)"
      R"("bond":{"mode":"802.3ad","members":["eth0"],"active":"eth0","miimon":100,)"
      R"("lacp_rate":"fast","hash_policy":"layer2","partner_mac":"pm","aggregating":["eth0"]},)"
      R"("bridge":{"stp":true,"vlan_aware":false},"vlan_id":7,"parent":"eth1"}],)"
      R"("health":"attention","has_management_token":true,"host":"h","total_vcpu_capacity":8,)"
      R"("total_memory_bytes":1024})");
}

// The encoded text holds the facts and the health, and decoding accepts their keys but stores
// nothing from them. The empty Kind comes back as kNodeLocal because "local" is what was written.
TEST(NodeJSON, ARoundTripLosesSecretsAndFacts) {
  Node expected = FullNode();
  expected.Kind = kNodeLocal;
  expected.ManagementToken.clear();
  expected.StoragePools[1].Password.clear();
  expected.Facts = {};
  EXPECT_EQ(Must(json::Decode<Node>(json::Encode(FullNode()))), expected);
}

// The key "color" would be refused in the Node itself, yet inside a pool it is ignored.
TEST(NodeJSON, SecretsAreReadAndPoolsMayHaveUnknownKeys) {
  const auto node = Must(json::Decode<Node>(
      R"({"management_token":"t","storage_pools":[{"password":"p","color":"red"}]})"));
  EXPECT_EQ(node, (Node{.ManagementToken = "t", .StoragePools = {{.Password = "p"}}}));
}

// The third text puts a pool before the bad key, which shows that the pool's leniency ends with
// the pool. The last one shows that facts are checked at depth even though they are dropped
// afterwards.
TEST(NodeJSON, AnUnknownKeyAtAnyOtherLevelRefusesTheNode) {
  for (std::string_view text : {
           R"({"color":1})",
           R"({"vsap":{"color":1}})",
           R"({"storage_pools":[{}],"external_networks":[{"color":1}]})",
           R"({"internal_networks":[{"color":1}]})",
           R"({"interfaces":[{"bond":{"color":1}}]})",
       }) {
    EXPECT_THAT(json::Decode<Node>(text), test::FailsWith(HasSubstr("\"color\""))) << text;
  }
  // 65536 is one more than a uint16_t can hold, so the older key has to fail instead of wrapping
  // to 0.
  EXPECT_FALSE(json::Decode<Node>(R"({"total_vcpu_capacity":65536})").ok());
}

TEST(NodeJSON, OlderKeysFillOnlyWhatTheCurrentOnesLeaveEmpty) {
  // Ends in a comma, so that each case can add the current keys and the closing brace.
  const std::string older = R"({"host":"old","total_vcpu_capacity":8,"total_memory_bytes":80,)";
  // An empty hostname, a zero count and an absent memory key all count as empty, so all three
  // older values are taken.
  EXPECT_EQ(Must(json::Decode<Node>(older + R"("hostname":"","allocatable_vcpus":0})")),
            (Node{.Host = "old", .TotalVCPUCapacity = 8, .TotalMemoryBytes = 80}));
  EXPECT_EQ(
      Must(json::Decode<Node>(
          older + R"("hostname":"new","allocatable_vcpus":2,"allocatable_memory_bytes":20})")),
      (Node{.Host = "new", .TotalVCPUCapacity = 2, .TotalMemoryBytes = 20}));
}

// A host larger than the offer is fine. The 4 processors that mean attention on a connected Node
// change nothing when the status is unreachable or empty, since the status is looked at first.
TEST(Node, HealthFollowsTheLastProbe) {
  // ValidNode offers 16 GiB, so this lies exactly 64 MiB below it, the largest gap still accepted.
  // It has to change along with kMemoryToleranceBytes.
  const uint64_t tolerated = 16 * kGiB - 64 * kMiB;
  const struct {
    ConnectionStatus status;
    uint16_t cpus;
    uint64_t memory;
    NodeHealth health;
  } cases[] = {
      {kConnectionConnected, 0, 0, kNodeHealthOK},
      {kConnectionConnected, 4, 0, kNodeHealthAttention},
      {kConnectionConnected, 8, tolerated, kNodeHealthOK},
      {kConnectionConnected, 8, tolerated - 1, kNodeHealthAttention},
      {kConnectionConnected, 64, kTiB, kNodeHealthOK},
      {kConnectionUnreachable, 4, 0, kNodeHealthUnreachable},
      {{}, 4, 0, kNodeHealthUnknown},
  };
  for (const auto& [status, cpus, memory, health] : cases) {
    Node node = test::ValidNode();
    node.Facts = {.DetectedCPUs = cpus, .DetectedMemoryBytes = memory, .ConnectionStatus = status};
    EXPECT_EQ(node.Health(), health) << status << " " << cpus << " " << memory;
  }
}

// With "a" running and "b" paused, 2 of 2 wanted spaces are up. Where "b" has no entry it counts
// as unknown, and the running "idle" does not make up for it, so 1 of 2 gives partial.
TEST(Node, StateFollowsItsExecutionSpaces) {
  const std::vector<ExecutionSpace> spaces = {{.ID = "idle", .DesiredState = kDesiredInactive},
                                              {.ID = "a", .DesiredState = kDesiredActive},
                                              {.ID = "b", .DesiredState = kDesiredActive}};
  const struct {
    size_t count;
    std::map<std::string, ObservedState> observed;
    NodeState state;
  } cases[] = {
      {0, {{"a", kObservedFailed}}, kNodeDefined},
      {1, {{"idle", kObservedRunning}}, kNodeDefined},
      {3, {{"a", kObservedRunning}, {"b", kObservedPaused}}, kNodeOperating},
      {3, {{"a", kObservedRunning}, {"b", kObservedInactive}}, kNodePartial},
      {3, {{"idle", kObservedRunning}, {"a", kObservedRunning}}, kNodePartial},
      {2, {{"idle", kObservedFailed}, {"a", kObservedRunning}}, kNodeDegraded},
  };
  // Each case sees only the first `count` spaces, so their order matters. With a count of 0 the
  // failure recorded for "a" belongs to no space and is ignored.
  for (const auto& [count, observed, state] : cases) {
    EXPECT_EQ(DeriveState(std::span(spaces).first(count), observed), state);
  }
}

TEST(BondFacts, NamesTheMembersOutsideTheAggregator) {
  // The members are not in alphabetical order, so the expected c, a also shows that their own
  // order is kept.
  const BondFacts bond{.Members = {"c", "b", "a"}, .Aggregating = {"b"}};
  EXPECT_THAT(bond.NotAggregating(), testing::ElementsAre("c", "a"));
}

}  // namespace
}  // namespace tormel::domain
