#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "internal/runtime/process_identity.h"
#include "pkg/base/text.h"
#include "test/api/api_node.h"
#include "test/api/storage_curl.h"
#include "test/support/expect.h"
#include "test/support/programs.h"

namespace tormel::api {
namespace {

using test::Must;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::string_view kInside = "TORMEL_TEST_IN_NETNS";

// The local Node's networks "nat" (user), "lan" (bridge br0) and "lab" (internal), with the
// real switch program; an unattached remote Node without networks beside it.
class NetworkAPITest : public ::testing::Test, public APINode {
 protected:
  NetworkAPITest() {
    config.NetSwitchBinary = test::BuiltProgram("tormel-netswitch");
    Restart();
    RestartServer();
    curl = std::make_unique<Curl>(Serve());
    Must(stores.nodes.PutNode(ctx, remote));
  }
  ~NetworkAPITest() override {
    // Whatever a test leaves running; a network that is gone by now has nothing to stop.
    for (const std::string name : {"lab", "tmp", "tmp2"}) {
      if (const Status stopped = manager->StopInternalNetwork(ctx, kActor, node.ID, name);
          !stopped.ok()) {
      }
    }
  }

  std::string Create(std::string_view node_id = "") const {
    return fmt::format("/api/v1/nodes/{}/networks", node_id.empty() ? node.ID : node_id);
  }
  std::string Internal(std::string_view rest = "") const {
    return fmt::format("/api/v1/nodes/{}/internal-networks{}", node.ID, rest);
  }
  // "/api/v1/networks/<uuid>" of the stored network of that name.
  std::string Network(std::string_view name, std::string_view node_id = "") {
    const domain::Node stored =
        Must(stores.nodes.GetNode(ctx, node_id.empty() ? node.ID : node_id));
    if (const auto* external = stored.ExternalNetwork(name)) {
      return "/api/v1/networks/" + external->UUID;
    }
    if (const auto* internal = stored.InternalNetwork(name)) {
      return "/api/v1/networks/" + internal->UUID;
    }
    throw std::runtime_error(fmt::format("no network {}", name));
  }
  // The audit records of networks written since the last call, as "<action> <outcome>: <detail>".
  // With `prefix`, of the actions that begin with it instead.
  std::vector<std::string> NewAudit(std::string_view prefix = "") {
    std::vector<std::string> lines;
    for (const store::AuditEvent& event : Must(stores.audit.ListAudit(ctx, "", 1000))) {
      if (event.ID <= audit_seen_) break;
      if (prefix.empty() ? event.SubjectKind != "network" : !event.Action.starts_with(prefix)) {
        continue;
      }
      lines.insert(lines.begin(),
                   fmt::format("{} {}: {}", event.Action, event.Outcome, event.Detail));
    }
    const auto newest = Must(stores.audit.ListAudit(ctx, "", 1));
    if (!newest.empty()) audit_seen_ = newest[0].ID;
    return lines;
  }
  // Whether the switch recorded for the network runs, by the process table.
  bool SwitchRuns(int64_t pid) { return pid > 0 && kill(pid_t(pid), 0) == 0; }

  domain::Node remote{.ID = "qnod-00000000000000aa",
                      .Name = "remote1",
                      .Kind = domain::kNodeRemote,
                      .Host = "remote1.example",
                      .ManagementAddress = "192.0.2.10",
                      .ManagementPort = 8676,
                      .TotalVCPUCapacity = 4,
                      .TotalMemoryBytes = domain::kGiB};
  std::unique_ptr<Curl> curl;
  int64_t audit_seen_ = 0;
};

struct Step {
  std::string what;
  std::string method;
  std::string path;
  std::string body;
  int status;
  // The first problem as "<field>: <message>", or the message; empty checks nothing.
  std::string outcome;
};

void RunSteps(const Curl& curl, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    const CurlReply reply = curl.Call(step.method, step.path, step.body);
    EXPECT_EQ(reply.status, step.status) << step.what << ": " << reply.body;
    if (!step.outcome.empty()) {
      EXPECT_EQ(reply.Problem(), step.outcome) << step.what;
    }
  }
}

// The rules of the bodies, and attachments, which name the network: "nat" is used twice by one
// Execution Space.
TEST_F(NetworkAPITest, ChangesFollowTheRulesAndSpareAttachedNetworks) {
  domain::ExecutionSpace space = Define("linux1");
  space.Networks.push_back(space.Networks[0]);
  space.Networks[1].ID = "osa1";
  space.Networks[1].Name = "lan2";
  space.Networks[1].DevNo = "fe.0.0603";
  Put(space);
  NewAudit();

  const std::string nat = Network("nat");
  RunSteps(
      *curl,
      {
          {"external mtu", "POST", Create(),
           R"({"type":"external","name":"wan","kind":"user","mtu":1500})", 400,
           "mtu: an external network takes its MTU from the host bridge"},
          {"internal kind", "POST", Create(), R"({"type":"internal","name":"x","kind":"user"})",
           400,
           "type: an internal network has no bridge, host interface or kind: it never leaves the "
           "Node"},
          {"bad type", "POST", Create(), R"({"type":"bridge","name":"x"})", 400,
           "type: must be \"external\" or \"internal\""},
          {"unknown key", "POST", Create(), R"({"type":"internal","name":"x","segment":4})", 400,
           ""},
          {"same name", "PATCH", nat, R"({"name":"nat","description":"the way out"})", 200, ""},
          {"rename", "PATCH", nat, R"({"name":"nat2"})", 409,
           "network \"nat\" cannot be renamed while linux1 attach to it by name"},
          {"kind", "PATCH", nat, R"({"kind":"bridge","bridge":"br0"})", 409,
           "network \"nat\" cannot change kind while linux1 are attached"},
          {"delete attached", "DELETE", nat, "", 409,
           "network \"nat\" is attached to linux1; detach it from them first"},
          {"internal mtu", "PATCH", Network("lab"), R"({"mtu":9001})", 400,
           "internal_networks[0].mtu: must be 0 for the default, or between 1280 and 9000"},
          {"internal bridge", "PATCH", Network("lab"), R"({"bridge":"br0"})", 400,
           "type: an internal network has no bridge, host interface or kind: it never leaves the "
           "Node"},
          {"unknown", "GET", "/api/v1/networks/6f1c2a34-0000-4e7f-8a90-b1c2d3e4f506", "", 404, ""},
      });
  EXPECT_THAT(NewAudit(), ElementsAre("update-network success: external nat",
                                      "delete-network refused: nat: attached to linux1"));

  const CurlReply user = curl->Call("PATCH", Network("lan"), R"({"kind":"user","bridge":"br1"})");
  ASSERT_EQ(user.status, 200) << user.body;
  EXPECT_EQ(user.Json()["kind"], "user");
  EXPECT_EQ(user.Json().value("bridge", ""), "");
  EXPECT_EQ(Must(stores.nodes.GetNode(ctx, node.ID)).ExternalNetwork("lan")->Bridge, "");

  const CurlReply viewed = curl->Call("GET", nat);
  ASSERT_EQ(viewed.status, 200) << viewed.body;
  EXPECT_EQ(viewed.Json()["description"], "the way out");
  EXPECT_EQ(viewed.Json()["attachments"].size(), 2);
  const CurlReply listed = curl->Call("GET", "/api/v1/networks");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.Json()["networks"].size(), 3);
  const CurlReply topology =
      curl->Call("GET", fmt::format("/api/v1/nodes/{}/network-topology", node.ID));
  EXPECT_EQ(topology.status, 200) << topology.body;
  EXPECT_FALSE(topology.Json()["vertices"].empty());
}

// A Node that has never reported its interfaces is not checked against any; one that has is.
TEST_F(NetworkAPITest, RemoteNodesAreCheckedAgainstTheirReportedInterfaces) {
  const CurlReply first =
      curl->Call("POST", Create(remote.ID), R"({"type":"internal","name":"one"})");
  const CurlReply second =
      curl->Call("POST", Create(remote.ID), R"({"type":"internal","name":"two"})");
  EXPECT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(second.status, 201) << second.body;
  EXPECT_THAT(first.Json()["id"].get<std::string>(), StartsWith("intnet-"));
  const domain::Node stored = Must(stores.nodes.GetNode(ctx, remote.ID));
  EXPECT_EQ(stored.InternalNetwork("one")->Segment, 1);
  EXPECT_EQ(stored.InternalNetwork("two")->Segment, 2);

  const CurlReply unchecked = curl->Call("POST", Create(remote.ID),
                                         R"({"type":"external","name":"wan","bridge":"nowhere"})");
  EXPECT_EQ(unchecked.status, 201) << unchecked.body;
  EXPECT_EQ(unchecked.Json()["kind"], "bridge");

  domain::NodeFacts facts{.ConnectionStatus = domain::kConnectionConnected};
  facts.Interfaces = {{.Name = "br7", .Kind = "bridge"}, {.Name = "eth0", .Kind = "ethernet"}};
  Must(stores.nodes.PutNodeFacts(ctx, remote.ID, facts));
  RunSteps(*curl, {
                      {"known bridge", "POST", Create(remote.ID),
                       R"({"type":"external","name":"dmz","bridge":"br7"})", 201, ""},
                  });
  RunSteps(
      *curl,
      {
          {"unknown bridge", "POST", Create(remote.ID),
           R"({"type":"external","name":"xnet","bridge":"br8"})", 400,
           "external_networks[2].bridge: the Node has no interface \"br8\""},
          {"not a bridge", "POST", Create(remote.ID),
           R"({"type":"external","name":"xnet","bridge":"eth0"})", 400,
           "external_networks[2].bridge: eth0 is a ethernet interface, not a bridge"},
          {"unknown host interface", "POST", Create(remote.ID),
           R"({"type":"external","name":"xnet","kind":"user","host_interface":"eth9"})", 400, ""},
          // "wan" names a bridge that the Node does not have; that blocks no other network.
          {"other network", "PATCH", Network("dmz", remote.ID), R"({"description":"outside"})", 200,
           ""},
          {"the network itself", "PATCH", Network("wan", remote.ID), R"({"description":"outside"})",
           400, "external_networks[1].bridge: the Node has no interface \"nowhere\""},
      });
}

// The switch of an internal network runs when asked, and never on unseen: a delete stops it, and
// so does a rename, which would otherwise leave it under the old name.
TEST_F(NetworkAPITest, SwitchesStartStopAndEndWithTheirNetwork) {
  NewAudit("internal-network");
  const CurlReply idle = curl->Call("POST", Internal("/lab/stop"));
  ASSERT_EQ(idle.status, 200) << idle.body;
  EXPECT_EQ(idle.Json()["running"], false);

  const CurlReply started = curl->Call("POST", Internal("/lab/start"));
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(started.Json()["running"], true);
  const int64_t lab = started.Json()["pid"];
  EXPECT_TRUE(SwitchRuns(lab));
  const CurlReply stopped = curl->Call("POST", Internal("/lab/stop"));
  EXPECT_EQ(stopped.Json()["running"], false) << stopped.body;
  EXPECT_TRUE(test::Eventually([&] { return !SwitchRuns(lab); }));

  const CurlReply again = curl->Call("POST", Internal("/lab/start"));
  const int64_t lab_again = again.Json()["pid"];
  ASSERT_TRUE(SwitchRuns(lab_again)) << again.body;
  EXPECT_EQ(curl->Call("DELETE", Network("lab")).status, 204);
  EXPECT_TRUE(test::Eventually([&] { return !SwitchRuns(lab_again); }));
  const CurlReply none = curl->Call("GET", Internal());
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_THAT(none.Json()["internal_networks"], IsEmpty());
  EXPECT_EQ(curl->Call("POST", Internal("/lab/start")).status, 404);

  ASSERT_EQ(curl->Call("POST", Create(), R"({"type":"internal","name":"tmp"})").status, 201);
  const CurlReply tmp = curl->Call("POST", Internal("/tmp/start"));
  const int64_t tmp_pid = tmp.Json()["pid"];
  ASSERT_TRUE(SwitchRuns(tmp_pid)) << tmp.body;
  const CurlReply renamed = curl->Call("PATCH", Network("tmp"), R"({"name":"tmp2"})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.Json()["name"], "tmp2");
  EXPECT_TRUE(test::Eventually([&] { return !SwitchRuns(tmp_pid); }));
  EXPECT_EQ(curl->Call("GET", Internal("/tmp2")).Json()["running"], false);
  ASSERT_EQ(curl->Call("POST", Create(), R"({"type":"internal","name":"tmp"})").status, 201);
  EXPECT_EQ(curl->Call("GET", Internal("/tmp")).Json()["running"], false);
  const CurlReply listed = curl->Call("GET", Internal());
  ASSERT_EQ(listed.Json()["internal_networks"].size(), 2) << listed.body;
  EXPECT_EQ(listed.Json()["internal_networks"][0]["network"]["name"], "tmp");

  EXPECT_THAT(
      NewAudit("internal-network"),
      ElementsAre(StartsWith("internal-network-start success"),
                  "internal-network-stop success: ", StartsWith("internal-network-start success"),
                  "internal-network-stop success: ", StartsWith("internal-network-start success"),
                  "internal-network-stop success: "));
}

// Edits of one Node wait for each other, so that none writes back a Node without the other's
// change.
TEST_F(NetworkAPITest, PoolAndNetworkAddedAtOnceAreBothKept) {
  constexpr int kRounds = 8;
  std::vector<std::thread> threads;
  std::vector<int> statuses(2 * kRounds);
  for (int i = 0; i < kRounds; ++i) {
    threads.emplace_back([&, i] {
      statuses[2 * i] = Call("POST", fmt::format("/api/v1/nodes/{}/storage-pools", remote.ID),
                             fmt::format(R"({{"name":"pool{}","path":"/srv/pool{}"}})", i, i))
                            .status();
    });
    threads.emplace_back([&, i] {
      statuses[2 * i + 1] =
          Call("POST", Create(remote.ID), fmt::format(R"({{"type":"internal","name":"net{}"}})", i))
              .status();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(statuses, ::testing::Each(201));
  const domain::Node stored = Must(stores.nodes.GetNode(ctx, remote.ID));
  EXPECT_EQ(stored.StoragePools.size(), kRounds);
  EXPECT_EQ(stored.InternalNetworks.size(), kRounds);
}

// In a network namespace of its own, with /sys mounted afresh: the local host's interfaces are
// those made here. Outside one it is skipped.
class HostNetworkAPITest : public NetworkAPITest {
 protected:
  void SetUp() override {
    if (!getenv(std::string(kInside).c_str())) GTEST_SKIP() << "runs inside its own namespace";
  }
  static bool TryIp(const std::string& arguments) {
    std::vector<std::string> argv = {"ip"};
    for (const std::string_view word : Fields(arguments)) argv.emplace_back(word);
    return Must(RunCommand(test::Patiently(), test::ToolCommand(argv))).status.success();
  }
};

TEST_F(HostNetworkAPITest, BridgesAreCheckedOnThisHost) {
  ASSERT_TRUE(TryIp("link add br0 type bridge"));
  ASSERT_TRUE(TryIp("link add br1 type bridge"));
  // Without bonding in the kernel, a veth stands for an interface that is not a bridge.
  std::string other = "bond0";
  std::string other_kind = "bond";
  if (!TryIp("link add bond0 type bond")) {
    other = "veth0";
    other_kind = "virtual";
    ASSERT_TRUE(TryIp("link add veth0 type veth peer name veth1"));
  }
  const CurlReply made =
      curl->Call("POST", Create(), R"({"type":"external","name":"wan","bridge":"br1"})");
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.Json()["kind"], "bridge");
  EXPECT_THAT(made.Json()["id"].get<std::string>(), StartsWith("extnet-"));
  RunSteps(*curl,
           {
               {"not a bridge", "POST", Create(),
                fmt::format(R"({{"type":"external","name":"xnet","bridge":"{}"}})", other), 400,
                fmt::format("external_networks[3].bridge: {} is a {} interface, not a bridge",
                            other, other_kind)},
               {"no such bridge", "POST", Create(),
                R"({"type":"external","name":"xnet","bridge":"br9"})", 400,
                "external_networks[3].bridge: the Node has no interface \"br9\""},
           });

  // "lan" is on br0, which leaves the host: only "lan" itself is refused now.
  ASSERT_TRUE(TryIp("link del br0"));
  const std::string wan = Network("wan");
  const std::string lan = Network("lan");
  RunSteps(
      *curl,
      {
          {"internal", "POST", Create(), R"({"type":"internal","name":"more"})", 201, ""},
          {"another external", "PATCH", wan, R"({"description":"the other way out"})", 200, ""},
          {"lan itself", "PATCH", lan, R"({"description":"gone"})", 400,
           "external_networks[0].bridge: the Node has no interface \"br0\""},
          {"lan moved", "PATCH", lan, R"({"bridge":"br1"})", 200, ""},
      });
}

TEST(NetworkAPIInANamespace, BridgesAreCheckedOnThisHost) {
  if (geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  Command command = test::ToolCommand(
      {"unshare", "--net", "--mount", "sh", "-c",
       fmt::format("ip link set lo up && mount --make-rprivate / && mount -t sysfs sysfs /sys "
                   "&& exec {} --gtest_filter=HostNetworkAPITest.*",
                   self)});
  command.env.push_back(fmt::format("{}=1", kInside));
  const CommandOutput run =
      Must(RunCommand(test::Patiently(), command, {}, OutputStreams::kMerged));
  EXPECT_TRUE(run.status.success()) << run.out;
  EXPECT_THAT(run.out, HasSubstr("[  PASSED  ] 1 test"));
}

}  // namespace
}  // namespace tormel::api
