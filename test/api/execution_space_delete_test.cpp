// Deleting and rolling back while engines run: nothing an engine uses goes from under it.

#include <future>

#include "internal/api/execution_space_new.h"
#include "pkg/extension/registry.h"
#include "test/api/execution_space_fixture.h"
#include "test/engine/guest_programs.h"
#include "test/runtime/manager_peer.h"

namespace tormel::api {
namespace {

using test::Must;

// A guest in a disabled wait is "failed" while its engine lives on with the volume open.
TEST_F(ExecutionSpaceAPI, DeleteWaitsForTheEngineOfAFailedGuestToStop) {
  // The guest's failure and the engine's end are separate events. The test holds the definition
  // between the two and expects deletion to go by the engine, not by the observed state.
  domain::ExecutionSpace space = test::ValidS370Space();
  space.ID = "mvs";
  space.SystemLoad = {};  // Nothing to load: the machine stops in a disabled wait.
  dir.Write("pool/mvsres.ckd", test::IplVolume("stop 0xfff"));
  Put(space);
  const domain::Runtime engine = Activate("mvs");
  ASSERT_OK(manager->SystemLoad(ctx, kActor, "mvs"));
  // The failed state is observed some time after the load returns, so the test polls for it; a
  // DELETE sent earlier would only show that a running guest is protected.
  ASSERT_TRUE(test::Eventually([&] {
    return Must(manager->Query(ctx, "mvs")).Runtime.Observed == domain::kObservedFailed;
  }));

  // The query asks for the disk of dasd0 to be deleted along with the definition, so a refusal
  // that came too late would take the volume from under the open engine.
  const http::Recorder refused = Call("DELETE", "/api/v1/execution-spaces/mvs?volumes=dasd0");
  ASSERT_EQ(refused.status(), 409) << refused.body();
  EXPECT_EQ(Parse(refused)["code"].get<std::string>(), "still_active");
  EXPECT_EQ(Parse(refused)["message"].get<std::string>(),
            "deactivate the Execution Space before deleting its definition");
  EXPECT_TRUE(Alive(engine));
  // The claim and the record still name the same engine as before: a refused deletion must not
  // clear either, or the engine would run on with nothing pointing to it.
  EXPECT_EQ(Claim("mvs"), engine.InstanceToken);
  EXPECT_EQ(Record("mvs").PID, engine.PID);
  EXPECT_EQ(Definition("mvs").ID, "mvs");
  EXPECT_TRUE(PoolHas("mvsres.ckd"));

  // Shutdown ends the engine itself. The identical request then succeeds and removes definition,
  // claim and volume together.
  ASSERT_OK(manager->Shutdown(ctx, kActor, "mvs"));
  const http::Recorder deleted = Call("DELETE", "/api/v1/execution-spaces/mvs?volumes=dasd0");
  ASSERT_EQ(deleted.status(), 204) << deleted.body();
  EXPECT_FALSE(stores.definitions.GetExecutionSpace(ctx, "mvs").ok());
  EXPECT_EQ(Claim("mvs"), "");
  EXPECT_FALSE(PoolHas("mvsres.ckd"));
}

// The deletion waits behind the activation and then finds its engine.
TEST_F(ExecutionSpaceAPI, DeleteDuringAnActivationLeavesNoEngineWithoutADefinition) {
  // The second of sleep keeps the activation under way long enough for the deletion to arrive in
  // the middle of it.
  ScriptEngine("sleep 1\nexec $engine \"$@\"");
  RestartServer();  // Onto the manager that the script made.
  Stored("one", 1);
  dir.Write("pool/one.ckd", runtime::BlankEckdVolume(10));

  auto activation =
      std::async(std::launch::async, [&] { return manager->Activate(ctx, kActor, "one"); });
  // The claim shows that the activation has begun. Starting the deletion before this point could
  // let it go first and delete an idle definition.
  ASSERT_TRUE(test::Eventually([&] { return !Claim("one").empty(); }));
  auto deletion = std::async(std::launch::async,
                             [&] { return Call("DELETE", "/api/v1/execution-spaces/one"); });
  // Waits until someone queues for the lock of "one", which proves that the two calls overlap and
  // do not just follow one another.
  ASSERT_TRUE(test::Eventually(
      [&] { return runtime::ManagerPeer::LockFor(*manager, "one").Waiting() > 0; }));

  const domain::Runtime engine = Must(activation.get());
  const http::Recorder refused = deletion.get();
  ASSERT_EQ(refused.status(), 409) << refused.body();
  EXPECT_EQ(Parse(refused)["code"].get<std::string>(), "still_active");
  EXPECT_TRUE(Alive(engine));
  EXPECT_EQ(Definition("one").ID, "one");
  EXPECT_EQ(Claim("one"), engine.InstanceToken);
}

// Under the mutex a claim is stale once a record shows its engine gone; a claim that no record
// accounts for may belong to an engine that a crashed daemon started.
TEST_F(ExecutionSpaceAPI, DeleteRefusesAClaimThatNoRecordExplains) {
  Stored("one", 1);
  Stored("two", 2);
  // Both definitions hold a claim, but only "two" gets a runtime record. Its PID of 0 says that no
  // engine is left, which makes that claim stale; for "one" nothing says so, and deletion has to
  // assume a live engine.
  Must(stores.claims.ClaimActivation(ctx, "one", "00112233445566778899aabbccddeeff"));
  Must(stores.claims.ClaimActivation(ctx, "two", "ffeeddccbbaa99887766554433221100"));
  Must(stores.runtimes.PutRuntime(
      ctx, {.ExecutionSpaceID = "two", .PID = 0, .Observed = domain::kObservedFailed}));

  const http::Recorder unexplained = Call("DELETE", "/api/v1/execution-spaces/one");
  ASSERT_EQ(unexplained.status(), 409) << unexplained.body();
  EXPECT_EQ(Parse(unexplained)["code"].get<std::string>(), "still_active");
  EXPECT_EQ(Definition("one").ID, "one");

  EXPECT_EQ(Call("DELETE", "/api/v1/execution-spaces/two").status(), 204);
  // Deleting clears the stale claim as well, so it cannot outlive its definition.
  EXPECT_EQ(Claim("two"), "");
}

// The pools of another Node lie on its host: a file of the same path here is not its volume.
TEST_F(ExecutionSpaceAPI, DeleteLeavesTheVolumesOfARemoteNodeToItsDaemon) {
  const domain::Node remote = PutRemoteNode();
  domain::ExecutionSpace there = test::ValidS390XSpace();
  there.ID = "there";
  there.NodeID = remote.ID;
  // The remote definition's disk has the same name as the local file written below, so a lookup by
  // path alone would find and delete the wrong file.
  there.Devices[0].Volume = "there.ckd";
  Put(there);
  dir.Write("pool/there.ckd", "");

  const http::Recorder refused = Call("DELETE", "/api/v1/execution-spaces/there?volumes=dasd0");
  ASSERT_EQ(refused.status(), 409) << refused.body();
  EXPECT_EQ(Parse(refused)["code"].get<std::string>(), "node_not_local");
  EXPECT_TRUE(PoolHas("there.ckd"));
  EXPECT_EQ(Definition("there").ID, "there");
  // Without the volumes parameter nothing on the other host is touched, so the definition can be
  // deleted from here, and the local file of the same name stays.
  EXPECT_EQ(Call("DELETE", "/api/v1/execution-spaces/there").status(), 204);
  EXPECT_TRUE(PoolHas("there.ckd"));
}

// A pool whose volumes a driver keeps: files of its own are not to be seen.
class KeepingDriver final : public extension::PoolDriver {
 public:
  domain::StoragePoolKind Kind() const override { return domain::StoragePoolKind("keeper"); }
  domain::PoolKindRules Rules() const override {
    // Allows just what the test's request needs of this pool: a virtio-blk device and a raw volume
    // made for it.
    return {.Devices = {domain::kDeviceVirtioBlk}, .Creates = {domain::kVolumeRaw}};
  }
  std::string Capability() const override { return ""; }
  bool Available(const Context&) override { return true; }
  Result<std::vector<domain::Volume>> Volumes(const Context&, const domain::StoragePool&) override {
    // Each method that touches the list takes the mutex, and the list is returned by value, so a
    // caller holds no reference into it after the lock is released.
    std::lock_guard lock(mutex);
    return volumes;
  }
  Result<domain::Volume> CreateVolume(const Context&, const domain::StoragePool& pool,
                                      std::string_view name, const domain::VolumeFormat& format,
                                      uint64_t bytes) override {
    std::lock_guard lock(mutex);
    volumes.push_back(
        {.Pool = pool.Name, .Name = std::string(name), .Bytes = bytes, .Format = format});
    return volumes.back();
  }
  Status ResizeVolume(const Context&, const domain::StoragePool&, std::string_view,
                      uint64_t) override {
    return Error("not here");
  }
  Status DeleteVolume(const Context&, const domain::StoragePool&, std::string_view name) override {
    std::lock_guard lock(mutex);
    // Deleting a name that isn't in the list changes nothing and still succeeds.
    std::erase_if(volumes, [&](const domain::Volume& volume) { return volume.Name == name; });
    return {};
  }
  Result<std::vector<std::string>> Drive(const domain::StoragePool&, std::string_view) override {
    return std::vector<std::string>{};
  }

  std::mutex mutex;
  std::vector<domain::Volume> volumes;
};

TEST_F(ExecutionSpaceAPI, AStoreConflictTakesBackADriversVolume) {
  // The test keeps its own reference, so it can look at the driver's volumes after Reset has
  // emptied the registry.
  auto driver = std::make_shared<KeepingDriver>();
  extension::RegisterPoolDriver(driver);
  node.StoragePools.push_back(
      {.ID = "pool-0000000000000002", .Name = "keep", .Kind = domain::StoragePoolKind("keeper")});
  Must(stores.nodes.PutNode(ctx, node));
  // The stored definition already has the name that the request uses, which is what makes the
  // store refuse it.
  Stored("twin", 1);

  json::Value body = Body("twin");
  // The first device gets a volume name of its own, leaving the shared name "twin" as the intended
  // conflict.
  body["devices"][0]["volume"] = "second.ckd";
  body["devices"].push_back(json::ToValue(domain::DeviceAssignment{.ID = "dasd1",
                                                                   .Kind = domain::kDeviceVirtioBlk,
                                                                   .Pool = "keep",
                                                                   .Volume = "data.raw",
                                                                   .Format = domain::kFormatRaw,
                                                                   .DevNo = "fe.0.0200"}));
  body["volumes"]["dasd1"] = {
      {"pool", "keep"}, {"volume", "data.raw"}, {"create", true}, {"size_bytes", 1 << 20}};
  const http::Recorder reply = Create(body);
  // Undone before the assertions, because a failing one would leave the driver registered for
  // later tests.
  extension::Reset();
  ASSERT_EQ(reply.status(), 409) << reply.body();
  EXPECT_EQ(Parse(reply)["code"].get<std::string>(), "conflict");
  EXPECT_TRUE(driver->volumes.empty());
  const std::vector<std::string> node_trail = AuditTrail(node.ID);
  // An empty list alone would also fit a volume that was never made; the two records under the
  // Node's id tell that it was made and then taken back.
  EXPECT_EQ(node_trail.size(), 2u) << ::testing::PrintToString(node_trail);
}

}  // namespace
}  // namespace tormel::api
