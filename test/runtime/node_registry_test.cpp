/*
 * Checks how a daemon finds, registers and probes the Node it runs on, and how it reaches other
 * Nodes through connectors. Daemon bundles a temporary database, the configuration and a manager;
 * calling Start again acts as a restart over the same stored state. Most tests store Nodes, call
 * the manager and then read the result back from the store, the settings or the audit trail.
 * Changes to config or options take effect only at the next Start, since the manager is built
 * there.
 */
#include <filesystem>

#include "internal/runtime/manager.h"
#include "internal/store/open.h"
#include "pkg/base/file.h"
#include "pkg/base/json.h"
#include "pkg/base/text.h"
#include "pkg/extension/hooks.h"
#include "test/support/captured_log.h"
#include "test/support/expect.h"
#include "test/support/loopback.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using namespace test;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A daemon's state directory and database, with no Node stored unless a test stores one.
struct Daemon {
  // Runs after all members are initialised, so the manager is built over an open database.
  Daemon() { Start(); }

  void Start() {
    // The old manager is destroyed before the new one is built, so two of them never work on the
    // same state directory at once.
    manager.reset();
    manager = Must(NewManager(stores, config, options));
  }

  // Writes straight to the store, past the registration under test. What it returns is the Node as
  // passed in, without anything the store may have filled in.
  domain::Node StoredNode(std::string id, std::string name, domain::NodeKind kind,
                          std::string host = "") {
    domain::Node node{.ID = std::move(id),
                      .Name = std::move(name),
                      .Kind = std::move(kind),
                      .Host = std::move(host),
                      .TotalVCPUCapacity = 1,
                      .TotalMemoryBytes = 256 * domain::kMiB};
    Must(stores.nodes.PutNode(ctx, node));
    return node;
  }

  std::string Setting(std::string_view key) {
    return Must(stores.settings.GetSetting(ctx, key)).value_or("(absent)");
  }

  std::vector<std::string> AuditTrail(const std::string& id) {
    std::vector<std::string> trail;
    for (const store::AuditEvent& event : Must(stores.audit.ListAudit(ctx, id, 0))) {
      // Inserting at the front turns the listing round, so the trail reads in the opposite order
      // to ListAudit.
      trail.insert(trail.begin(), fmt::format("{} {} {}: {}", event.Actor, event.Action,
                                              event.Outcome, event.Detail));
    }
    return trail;
  }

  // The order of the members matters: the database needs ctx and dir, the stores need the
  // database, and config and options need dir and log.
  const Context ctx = Patiently();
  TempDir dir;
  CapturedLog log;
  std::unique_ptr<store::Database> database = Must(store::Open(ctx, dir.Path("state.db")));
  Stores stores = Stores::Over(*database);
  Config config{.StateDir = dir.Path("state"), .Binary = BuiltProgram("tormel-system-s390x")};
  ManagerOptions options{.log = log.logger()};
  // Declared after all it is built from, so it is destroyed before any of that.
  std::unique_ptr<Manager> manager;
  // Its number is known before Listen is called, so a test can name the port while nothing answers
  // there yet.
  LoopbackPort api;
};

// Daemon is kept apart from the test class so that the table test can make a fresh one for each
// case.
class Registry : public ::testing::Test, public Daemon {};

TEST_F(Registry, AnEmptyStoreRegistersThisHost) {
  // Registration dials the address, so the port has to listen first for the Node to come out as
  // connected.
  api.Listen();
  const domain::Node node = Must(manager->EnsureLocalNode(ctx, "127.0.0.1", api.number()));
  EXPECT_THAT(node.ID, testing::MatchesRegex("qnod-[0-9a-f]{16}"));
  EXPECT_EQ(node.Kind, domain::kNodeLocal);
  EXPECT_EQ(node.Host, LocalHostname());
  EXPECT_EQ(node.Name, NodeNameFrom(LocalHostname()));
  EXPECT_EQ(node.ManagementAddress, "127.0.0.1");
  EXPECT_EQ(node.ManagementPort, api.number());
  EXPECT_GE(node.TotalVCPUCapacity, 1);
  EXPECT_GE(node.TotalMemoryBytes, 256 * domain::kMiB);
  EXPECT_FALSE(node.UUID.empty());
  // The chosen ID is stored as well as returned, which lets LocalNodeID find it.
  EXPECT_EQ(Setting("local_node_id"), node.ID);
  EXPECT_EQ(manager->LocalNodeID(ctx), node.ID);
  EXPECT_THAT(AuditTrail(node.ID),
              ElementsAre("tormeld node-register success: local Node " + LocalHostname()));
  EXPECT_THAT(log.text(), HasSubstr("msg=\"registered the local Node\""));

  const domain::NodeFacts& facts = node.Facts;
  EXPECT_EQ(facts.ConnectionStatus, domain::kConnectionConnected);
  EXPECT_EQ(facts.TormelVersion, "v0.1.0");
  EXPECT_EQ(facts.LastError, "");
  // Matches a form such as 2026-01-15T08:30:00Z: eight characters after the 20, then eight for the
  // time.
  EXPECT_THAT(facts.LastSeen, testing::MatchesRegex("20[0-9-]{8}T[0-9:]{8}Z"));
  EXPECT_GT(facts.DetectedMemoryBytes, 0u);
  EXPECT_EQ(facts.DetectedCPUs, node.TotalVCPUCapacity);
  EXPECT_THAT(facts.Capabilities, AllOf(Contains("storage:fba"), Contains("console:tn3270"),
                                        Not(Contains("accelerator:kvm"))));
}

TEST_F(Registry, AdoptsOnlyALocalNode) {
  const std::string host = LocalHostname();
  const struct {
    std::string what;
    // Takes the case's own Daemon, so what one case stores cannot be found by another.
    std::function<void(Daemon&)> store;
    std::string adopted;  // Empty for a new Node.
    bool warned;
  } cases[] = {
      {"the local Node with this host's name",
       [&](Daemon& r) {
         // The remote Node has this host's name and was stored first, so neither name nor order
         // may outweigh the kind.
         r.StoredNode("qnod-00000000000000a1", "alpha", domain::kNodeRemote, host);
         r.StoredNode("qnod-00000000000000b2", "beta", domain::kNodeLocal, host);
       },
       "qnod-00000000000000b2", true},
      {"the first local Node when no name matches",
       [&](Daemon& r) {
         r.StoredNode("qnod-00000000000000a1", "alpha", domain::kNodeRemote, "elsewhere");
         // No Host matches here, so the choice falls to the first Node that is local, past the
         // remote one stored before it.
         r.StoredNode("qnod-00000000000000b2", "beta", domain::kNodeLocal, "other");
         r.StoredNode("qnod-00000000000000c3", "gamma", domain::NodeKind(""), "");
       },
       "qnod-00000000000000b2", true},
      {"only a remote Node",
       [&](Daemon& r) {
         // A matching host name alone is no reason to adopt a remote Node; a new one is registered
         // beside it.
         r.StoredNode("qnod-00000000000000a1", "alpha", domain::kNodeRemote, host);
       },
       "", false},
      {"a stale setting",
       [&](Daemon& r) {
         r.StoredNode("qnod-00000000000000b2", "beta", domain::kNodeLocal, "other");
         // The setting names a Node that is not stored. It must not stop the adoption, and it is
         // overwritten with the ID of the adopted Node.
         Must(r.stores.settings.SetSetting(r.ctx, "local_node_id", "qnod-00000000000000ff"));
       },
       "qnod-00000000000000b2", false},
  };
  for (const auto& [what, prepare, adopted, warned] : cases) {
    SCOPED_TRACE(what);
    Daemon r;
    prepare(r);
    // With port 0 nothing is dialled, so no case needs a listener.
    const domain::Node local = Must(r.manager->EnsureLocalNode(r.ctx, "127.0.0.1", 0));
    EXPECT_EQ(r.Setting("local_node_id"), local.ID);
    EXPECT_TRUE(local.IsLocal());
    if (adopted.empty()) {
      EXPECT_THAT(local.ID, Not("qnod-00000000000000a1"));
      // Registering the new Node must leave the stored one as it was.
      EXPECT_EQ(Must(r.stores.nodes.GetNode(r.ctx, "qnod-00000000000000a1")).Kind, domain::kNodeRemote);
      EXPECT_THAT(r.AuditTrail(local.ID), ElementsAre(StartsWith("tormeld node-register")));
    } else {
      EXPECT_EQ(local.ID, adopted);
      EXPECT_THAT(r.log.text(), HasSubstr("msg=\"adopted the existing Node as the local Node\""));
    }
    // The warning belongs to an adoption with more than one Node stored: the first two cases have
    // two and three, the last has a single one.
    EXPECT_EQ(r.log.text().find("several Nodes were stored") != std::string::npos, warned);
  }
}

TEST_F(Registry, ALaterStartAdoptsTheSameNodeAndMovesItsEndpoint) {
  const domain::Node first = Must(manager->EnsureLocalNode(ctx, "127.0.0.1", 8676));
  // A new manager over the same database, as after a restart of the daemon.
  Start();
  api.Listen();
  // Both parts of the endpoint change, so the stored Node has to be updated and not merely found.
  const domain::Node again = Must(manager->EnsureLocalNode(ctx, "localhost", api.number()));
  EXPECT_EQ(again.ID, first.ID);
  EXPECT_EQ(again.ManagementAddress, "localhost");
  EXPECT_EQ(again.ManagementPort, api.number());
  EXPECT_EQ(again.Facts.ConnectionStatus, domain::kConnectionConnected);
  EXPECT_EQ(Must(stores.nodes.ListNodes(ctx)).size(), 1u);
  // Still only the entry of the first registration: adopting the Node again and moving its
  // endpoint add none.
  EXPECT_EQ(AuditTrail(first.ID).size(), 1u);
}

TEST_F(Registry, AProbeStoresWhetherTheManagementAddressAnswers) {
  // The port does not listen yet. Registration succeeds all the same and only records that the
  // Node is unreachable, with no time of last contact.
  const domain::Node local = Must(manager->EnsureLocalNode(ctx, "127.0.0.1", api.number()));
  EXPECT_EQ(local.Facts.ConnectionStatus, domain::kConnectionUnreachable);
  EXPECT_EQ(local.Facts.LastSeen, "");

  api.Listen();
  const ProbeResult answered = Must(manager->ProbeNode(ctx, local.ID));
  EXPECT_TRUE(answered.Reachable);
  EXPECT_EQ(answered.Error, "");
  const std::string seen = answered.Node.Facts.LastSeen;
  EXPECT_FALSE(seen.empty());

  LoopbackPort closed;
  // Changed in the store behind the manager's back: the probe has to take the address from there
  // and not from an earlier call.
  Must(stores.nodes.SetNodeManagement(ctx, local.ID, "127.0.0.1", closed.number()));
  const ProbeResult refused = Must(manager->ProbeNode(ctx, local.ID));
  const std::string expected =
      fmt::format("the management address 127.0.0.1:{} does not answer: ", closed.number());
  EXPECT_FALSE(refused.Reachable);
  EXPECT_THAT(refused.Error, StartsWith(expected));
  EXPECT_THAT(refused.Node.Facts.LastError, StartsWith(expected));
  EXPECT_EQ(refused.Node.Facts.ConnectionStatus, domain::kConnectionUnreachable);
  // A failed probe keeps the time of the last answer, so one can still see when the Node was last
  // reached.
  EXPECT_EQ(refused.Node.Facts.LastSeen, seen);
  EXPECT_GT(refused.Node.Facts.DetectedCPUs, 0) << "the facts themselves are fresh";

  // Without a port there is nothing to dial. The Node then counts as reachable, and the error of
  // the previous probe is cleared.
  Must(stores.nodes.SetNodeManagement(ctx, local.ID, "127.0.0.1", 0));
  const ProbeResult undialled = Must(manager->ProbeNode(ctx, local.ID));
  EXPECT_TRUE(undialled.Reachable);
  EXPECT_EQ(undialled.Node.Facts.LastError, "");
}

// The engine is asked for its devices and rated after the dial, so an engine that keeps the
// probe waiting cannot make a healthy Node look unreachable.
TEST_F(Registry, AnEngineThatHangsDoesNotMakeTheNodeUnreachable) {
  // With exec the sleep takes the place of the shell, so the process that is started is itself the
  // one that hangs, for ten minutes if nothing ends it.
  config.Binary = dir.Write("engine", "#!/bin/bash\nexec sleep 600\n", 0700);
  Start();
  api.Listen();
  const domain::Node local = Must(manager->EnsureLocalNode(ctx, "127.0.0.1", api.number()));
  EXPECT_EQ(local.Facts.ConnectionStatus, domain::kConnectionConnected);
  EXPECT_EQ(local.Facts.LastError, "");
  // This capability depends on the engine's answer, so it is missing when none comes. The
  // connection status is not affected.
  EXPECT_THAT(local.Facts.Capabilities, Not(Contains("storage:fba")));
}

TEST_F(Registry, OtherNodesNeedAConnectorOfTheirKind) {
  const domain::Node remote = StoredNode("qnod-00000000000000a1", "alpha", domain::kNodeRemote);
  EXPECT_THAT(manager->ProbeNode(ctx, remote.ID),
              AllOf(FailsAs(extension::ErrUnsupported),
                    FailsWith(HasSubstr("no connector reaches a remote Node"))));
  EXPECT_THAT(manager->DiscoverNode(ctx, remote), FailsAs(extension::ErrUnsupported));
  // Without a connector the sweep passes over the Node and leaves its status unknown; calling it
  // unreachable would claim that an attempt was made.
  manager->ProbeRemoteNodes(ctx);
  EXPECT_EQ(Must(stores.nodes.GetNode(ctx, remote.ID)).Facts.ConnectionStatus, domain::kConnectionUnknown);

  class FixedConnector : public extension::NodeConnector {
   public:
    Result<domain::NodeFacts> Probe(const Context&, const domain::Node& node) override {
      // One Node fails and the other answers, so the sweep below has to go on past a failure,
      // whichever comes first.
      if (node.Name == "silent") return Error("no answer");
      return domain::NodeFacts{.DetectedCPUs = 3, .Hostname = "alpha.example.org"};
    }
  };
  // The key is the kind of Node that the connector serves. It has to be in place before Start
  // builds the manager.
  options.connectors["remote"] = std::make_shared<FixedConnector>();
  Start();
  StoredNode("qnod-00000000000000b2", "silent", domain::kNodeRemote);
  manager->ProbeRemoteNodes(ctx);
  const domain::Node probed = Must(stores.nodes.GetNode(ctx, remote.ID));
  EXPECT_EQ(probed.Facts.ConnectionStatus, domain::kConnectionConnected);
  EXPECT_EQ(probed.Facts.DetectedCPUs, 3);
  // The Node was stored without a host, which is filled in from the hostname that the probe
  // reported.
  EXPECT_EQ(probed.Host, "alpha.example.org");
  const domain::Node silent = Must(stores.nodes.GetNode(ctx, "qnod-00000000000000b2"));
  EXPECT_EQ(silent.Facts.ConnectionStatus, domain::kConnectionUnreachable);
  EXPECT_EQ(silent.Facts.LastError, "no answer");

  const Discovery found = Must(manager->DiscoverNode(ctx, remote));
  EXPECT_TRUE(found.Reachable);
  EXPECT_EQ(found.Hostname, "alpha.example.org");
  // The connector set no capabilities, and the JSON must show an empty list, not null or a missing
  // key.
  EXPECT_THAT(json::Dump(json::ToValue(found.Facts)), HasSubstr("\"capabilities\":[]"));
}

TEST_F(Registry, TheRealEngineOffersItsDevices) {
  // A path that does not exist stands for the KVM device and the bridge helper, so the result does
  // not depend on what this host offers.
  const std::string absent = dir.Path("absent");
  EngineProbes probes;
  EXPECT_THAT(NodeCapabilities({.Engine = config.Binary,
                                .NetSwitch = BuiltProgram("tormel-netswitch"),
                                .KVMDevice = absent,
                                .HostArchitecture = "x86_64",
                                .BridgeHelpers = {absent}},
                               probes),
              ElementsAre("accelerator:tcg", "storage:eckd", "storage:virtio-blk",
                          "network:external", "network:osa", "network:virtio", "network:user",
                          "console:sclp", "vsap", "console:tn3270", "storage:fba",
                          "storage:virtio-scsi", "network:internal"));
  EXPECT_TRUE(manager->EngineHasDevice("tormel-eckd"));
  // A leading part of a real device name must not match; the whole name has to.
  EXPECT_FALSE(manager->EngineHasDevice("tormel-eck"));
}

}  // namespace
}  // namespace tormel::runtime
