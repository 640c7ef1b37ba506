/*
 * Installs stubs and lambdas in the process-wide hooks and checks what the registry's readers then
 * return. Since the hooks outlive a test, the fixture empties them after each one and reads them
 * back. The pool driver test follows a driver's rules out of the registry into JSON encoding and
 * validation. The listener test covers threads that outlive the call that started them. The test
 * of callers uses no hook, so it stands outside the fixture.
 */
#include "pkg/extension/registry.h"

#include <atomic>
#include <future>

#include "pkg/base/json_form.h"
#include "pkg/domain/fixtures.h"
#include "pkg/domain/problem_lines.h"
#include "pkg/domain/validate.h"
#include "pkg/extension/callers.h"
#include "test/support/expect.h"

namespace tormel::extension {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const domain::StoragePoolKind kPoolRBD{"rbd"};

struct StubConnector : NodeConnector {
  Result<domain::NodeFacts> Probe(const Context&, const domain::Node&) override {
    return ErrUnsupported;
  }
};

// Only the kind and the rules matter here; the volume operations are filler that the interface
// demands.
struct StubDriver : PoolDriver {
  using Pool = domain::StoragePool;

  domain::StoragePoolKind Kind() const override { return kPoolRBD; }
  domain::PoolKindRules Rules() const override {
    // Validate reports its problem for any pool, so seeing that problem proves that the driver's
    // function ran. The short lists of one device kind and one format are what make the ECKD
    // device and the qcow2 volume below fail.
    return {.Validate =
                [](const Pool&) {
                  return std::vector<domain::FieldProblem>{{"options.monitor", "is needed"}};
                },
            .Devices = {domain::kDeviceVirtioBlk},
            .Creates = {domain::kVolumeRaw},
            .Location = [](const Pool& pool) { return "rbd:" + pool.Name; }};
  }
  std::string Capability() const override { return ""; }
  bool Available(const Context&) override { return true; }
  Result<std::vector<domain::Volume>> Volumes(const Context&, const Pool&) override {
    return ErrUnsupported;
  }
  Result<domain::Volume> CreateVolume(const Context&, const Pool&, std::string_view,
                                      const domain::VolumeFormat&, uint64_t) override {
    return ErrDriverVolumeExists;
  }
  Status ResizeVolume(const Context&, const Pool&, std::string_view, uint64_t) override {
    return {};
  }
  Status DeleteVolume(const Context&, const Pool&, std::string_view) override { return {}; }
  Result<std::vector<std::string>> Drive(const Pool&, std::string_view) override {
    return ErrUnsupported;
  }
};

class Registry : public testing::Test {
 protected:
  // Every test also shows that nothing of it reaches the next.
  void TearDown() override {
    Reset();
    EXPECT_THAT(ConnectorKinds(), IsEmpty());
    EXPECT_THAT(PoolDrivers(), IsEmpty());
    // The rules are looked up in the domain, so an empty PoolDrivers() alone would not show that
    // they are gone.
    EXPECT_FALSE(domain::PoolKindRulesOf(kPoolRBD));
    EXPECT_THAT(Endpoints(), IsEmpty());
    EXPECT_THAT(ExtraCapabilities({}), IsEmpty());
    EXPECT_THAT(Leases({}), IsEmpty());
    // An empty function converts to false, so one expression can cover three services.
    EXPECT_FALSE(Services().Bridges || Services().Audit || Services().Roles.List);
    RoleAssignmentsChanged();
  }
};

TEST_F(Registry, ConnectorsAreReplacedAndRemoved) {
  const auto local = std::make_shared<StubConnector>();
  RegisterConnector(domain::kNodeRemote, std::make_shared<StubConnector>());
  RegisterConnector(domain::kNodeLocal, std::make_shared<StubConnector>());
  RegisterConnector(domain::kNodeLocal, local);
  // The empty kind resolves to local, and comparing pointers shows that the second registration
  // replaced the first.
  EXPECT_EQ(Connector({}), local);
  // Remote was registered first but is listed last, and local appears once although it was
  // registered twice.
  EXPECT_THAT(ConnectorKinds(), ElementsAre(domain::kNodeLocal, domain::kNodeRemote));

  RegisterConnector(domain::kNodeRemote, nullptr);
  EXPECT_EQ(Connector(domain::kNodeRemote), nullptr);
  EXPECT_THAT(ConnectorKinds(), ElementsAre(domain::kNodeLocal));
}

TEST_F(Registry, APoolDriverBringsItsRulesToTheDomain) {
  RegisterPoolDriver(std::make_shared<StubDriver>());
  EXPECT_NE(PoolDriverFor(kPoolRBD), nullptr);
  EXPECT_EQ(PoolDriverFor(domain::kPoolDir), nullptr);

  domain::Node node = test::ValidNode();
  node.StoragePools = {{.Name = "default", .Kind = kPoolRBD}};
  // Both values come from the driver's rules: Location joins "rbd:" and the pool name "default",
  // and Creates supplies "raw".
  EXPECT_THAT(json::Encode(node.StoragePools[0]),
              testing::EndsWith(R"("location":"rbd:default","volume_kinds":["raw"]})"));
  // The driver names only "options.monitor"; validation puts the pool's place in the node before
  // it.
  EXPECT_THAT(test::ProblemLines(domain::ValidateNode(node)),
              ElementsAre("storage_pools[0].options.monitor: is needed"));

  domain::ExecutionSpace space = test::ValidS390XSpace();
  // The space already holds an ECKD device, so this one is devices[1]. The node passed below lets
  // validation find the kind of the pool "default".
  space.Devices.push_back({.ID = "disk1",
                           .Kind = domain::kDeviceVirtioBlk,
                           .Pool = "default",
                           .Volume = "v",
                           .Format = domain::kFormatQCOW2,
                           .DevNo = "fe.0.0200"});
  EXPECT_THAT(
      test::ProblemLines(domain::ValidateExecutionSpace(space, &node)),
      ElementsAre(
          "devices[0].pool: a rbd pool cannot back a eckd device; eckd needs a directory pool",
          "devices[1].format: a volume of a rbd pool is opened raw"));
}

TEST_F(Registry, SourcesRunInOrderAndMayUseTheRegistry) {
  RegisterCapabilitySource([](const Context&) {
    // Would deadlock if the registry held a non-recursive lock while it calls a source.
    RegisterEndpoint({.Path = "late"});
    return std::vector<std::string>{"b", "a"};
  });
  RegisterCapabilitySource([](const Context&) { return std::vector<std::string>{"b"}; });
  // The results are joined as they come: neither sorted nor freed of duplicates.
  EXPECT_THAT(ExtraCapabilities({}), ElementsAre("b", "a", "b"));
  EXPECT_EQ(Endpoints().at(0).Path, "late");
}

TEST_F(Registry, LeasesAreKeyedByLowerCaseMACAndAFailureGivesNone) {
  // Differs from the first lease's MAC only in case, so both fall on one key and the later lease
  // wins. The source captures this by reference, which holds because another source replaces it
  // before the test ends.
  const Lease later{"AA:BB:CC:00:11:22", "192.0.2.2"};
  SetLeaseSource([&](const Context&) {
    return std::vector<Lease>{{"aa:bb:cc:00:11:22", "192.0.2.1"}, later};
  });
  EXPECT_THAT(Leases({}), ElementsAre(testing::Pair("aa:bb:cc:00:11:22", later)));

  SetLeaseSource([](const Context&) { return Error("no server"); });
  EXPECT_THAT(Leases({}), IsEmpty());
}

TEST_F(Registry, InstallingOneServiceKeepsTheOthers) {
  SetBridgeSource([](const Context&) { return std::vector<std::string>{"br0"}; });
  SetAuditSink([](auto&&...) { return Status(); });
  // Sets List alone; the other functions of the store stay empty.
  SetRoleStore({.List = [](const Context&) { return Error(ErrUnsupported); }});
  EXPECT_THAT(test::Must(Services().Bridges({})), ElementsAre("br0"));
  EXPECT_THAT(Services().Roles.List({}), test::FailsAs(ErrUnsupported));
  EXPECT_TRUE(Services().Audit);
  EXPECT_FALSE(Services().Snapshot);
}

TEST_F(Registry, ARoleChangeWaitsForNoListener) {
  std::promise<void> returned;
  const auto heard = std::make_shared<std::atomic<int>>(0);
  // Blocks until the promise is set, which happens only after RoleAssignmentsChanged() returns, so
  // a call that waited would hang the test. The future is shared because std::function needs a
  // callable that can be copied.
  OnRoleAssignmentsChanged([heard, gate = returned.get_future().share()] {
    gate.wait();
    ++*heard;
  });
  OnRoleAssignmentsChanged([heard] { ++*heard; });
  RoleAssignmentsChanged();
  // The first listener is still at the gate, so this count can only come from the second.
  EXPECT_TRUE(test::Eventually([&] { return *heard == 1; }));
  returned.set_value();
  Reset();
  // A use count of 1 means that the registry and both threads have let go of their copies, so no
  // listener runs on into the next test.
  EXPECT_TRUE(test::Eventually([&] { return *heard == 2 && heard.use_count() == 1; }));
}

TEST(Callers, TravelWithTheContextAndAreNotMistakenForEachOther) {
  EXPECT_EQ(PeerUserOf({}), nullptr);
  const Context peer =
      Context().WithValue(PeerUser{"ann", "node2"}).WithValue(RequestIdentity{"bo", "bo"});
  const CancelSource derived(peer.WithTimeout(test::kPatience));
  ASSERT_NE(PeerUserOf(derived.context()), nullptr);
  EXPECT_EQ(PeerUserOf(derived.context())->User, "ann");
  // The context carries two other identities, and neither is taken for a daemon caller.
  EXPECT_EQ(DaemonCallerOf(derived.context()), nullptr);
}

}  // namespace
}  // namespace tormel::extension
