/*
 * Runs the NodeStore against the fixture's database and checks what a write keeps, what it
 * replaces and what it refuses. Most tests change the member `node`, write it whole and compare it
 * with what is read back. Where the store's own calls cannot show or produce a state, raw SQL
 * reads or damages the columns. The last test writes through a second connection from another
 * thread while the fixture's store reads.
 */
#include <atomic>
#include <thread>

#include "internal/store/store_fixture.h"

namespace tormel::store {
namespace {

using namespace domain;

// With a user set, the default empty password means "keep the stored one".
StoragePool SAN(std::string id, std::string name, std::string user, std::string password = "") {
  return {.ID = id, .Name = name, .Kind = kPoolISCSI, .User = user, .Password = password};
}

// The pool as an edit sends it that removes its secret.
StoragePool Forgotten(StoragePool pool) {
  pool.ForgetPassword = true;
  return pool;
}

class NodeStoreTest : public StoreFixture {
 protected:
  // Looks up whatever id `node` has at the time, so a test that changes node.ID reads another row.
  Node Stored() { return Must(nodes.GetNode(ctx, node.ID)); }
  // Gives back what the database holds, not what was sent, so that kept and filled-in values show.
  Node PutAndGet() {
    PutNode(node);
    return Stored();
  }

  Node node = test::ValidNode();
};

TEST_F(NodeStoreTest, EveryFieldSurvivesInsertAndUpdate) {
  // This write creates the row, so the PutNode after the changes takes the update path. `fresh`
  // takes the insert path further down.
  PutNode(node);
  node.Name = "renamed";
  node.Description = "the second rack";
  node.Host = "other.example";
  node.ManagementAddress = "192.0.2.1";
  node.ManagementPort = 65535;
  node.ManagementToken = "bearer";
  node.TotalVCPUCapacity = 64;
  node.TotalMemoryBytes = kTiB;
  node.VSAP = {true, "1,3-5", 4};
  // Within each pool and network the texts all differ, so two columns swapped between writing and
  // reading would show up.
  node.StoragePools = {{"p1",
                        "a",
                        StoragePoolKind("rbd"),
                        "/p",
                        "portal",
                        "target",
                        "initiator",
                        "user",
                        "secret",
                        {{"cluster", "east"}}}};
  node.ExternalNetworks = {{"e1", "uuid-e", "lan", "outside", kNetworkBridge, "br0", "eth0"}};
  node.InternalNetworks = {{"i1", "uuid-i", "lab", "inside", 7, 9000}};
  EXPECT_OK(nodes.PutNode(ctx, node));
  // PutNode leaves the facts out. They are set after it and stored by their own call, and the
  // comparison then covers both writes.
  node.Facts = {"1.0",
                "x86_64",
                96,
                2 * kTiB,
                {"accelerator:kvm"},
                kConnectionConnected,
                12.5,
                "seen",
                "error",
                {{.Name = "eth0", .Up = true}}};
  EXPECT_OK(nodes.PutNodeFacts(ctx, node.ID, node.Facts));
  EXPECT_EQ(Stored(), node);

  Node fresh = node;
  fresh.ID = "second";
  fresh.Name = "a new one";
  fresh.UUID = "";
  fresh.Kind = kNodeRemote;
  fresh.StoragePools = {};
  fresh.ExternalNetworks = {};
  fresh.InternalNetworks = {};
  // `fresh` began as a copy of `node`, facts included. A row that never got facts reads back with
  // the unknown connection status, so the expected value must say so.
  fresh.Facts = {.ConnectionStatus = kConnectionUnknown};
  EXPECT_OK(nodes.PutNode(ctx, fresh));
  // A UUID as text has 32 hex digits and 4 hyphens. PutNode writes it into the Node it was given.
  EXPECT_EQ(fresh.UUID.size(), 36);
  // "a new one" sorts before "renamed", although it was inserted later.
  EXPECT_THAT(Must(nodes.ListNodes(ctx)), ElementsAre(fresh, node));
}

TEST_F(NodeStoreTest, UpdateLeavesKindUUIDAndFactsAlone) {
  // An empty kind is stored as kNodeLocal, and facts sent without a connection status read back as
  // unknown.
  node.Kind = {};
  PutNode(node);
  ASSERT_OK(nodes.PutNodeFacts(ctx, node.ID, {.DetectedCPUs = 4}));
  Node before = Stored();
  EXPECT_EQ(before.Kind, kNodeLocal);
  EXPECT_EQ(before.Facts.ConnectionStatus, kConnectionUnknown);
  // Empty lists are stored as empty JSON arrays; the two columns joined give "[][]".
  EXPECT_EQ(Text("SELECT capabilities || interfaces FROM nodes"), "[][]");

  node.Kind = kNodeRemote;
  node.UUID = "another";
  // Comparing with the whole of `before` covers the facts too: the update takes neither the new
  // kind nor the new UUID, and the 4 detected CPUs stay.
  EXPECT_EQ(PutAndGet(), before);
}

TEST_F(NodeStoreTest, PoolPasswordFollowsThePool) {
  // Each case starts from pool 1 named "a" and pool 2 named "b". The id decides before the name
  // does. With the names swapped, "a" is now pool 2 and has "of b", and "b" has "of a". With the
  // old name reused, pool 1 takes "of a" along to "z", so the pool sent as "a" without an id gets
  // nothing. A pool without a user loses even a password sent with it.
  const struct {
    const char* what;
    std::vector<StoragePool> sent;
    std::vector<std::string> passwords;  // By pool name.
  } cases[] = {
      {"sent again", {SAN("1", "a", "u")}, {"of a"}},
      {"sent without its id", {SAN("", "a", "u")}, {"of a"}},
      {"renamed", {SAN("1", "z", "u")}, {"of a"}},
      {"names swapped", {SAN("1", "b", "u"), SAN("2", "a", "u")}, {"of b", "of a"}},
      {"old name reused", {SAN("", "a", "u"), SAN("1", "z", "u")}, {"", "of a"}},
      {"new password", {SAN("1", "a", "u", "new")}, {"new"}},
      {"no user", {SAN("1", "a", "", "new")}, {""}},
      {"new pool", {SAN("3", "c", "u")}, {""}},
      {"removed", {Forgotten(SAN("1", "a", "u")), SAN("2", "b", "u")}, {"", "of b"}},
      {"removed by name", {Forgotten(SAN("", "a", "u"))}, {""}},
      {"removed and a new one given", {Forgotten(SAN("1", "a", "u", "new"))}, {"new"}},
  };
  for (const auto& [what, sent, passwords] : cases) {
    // Both passwords are given afresh, so no case depends on what the one before it left behind.
    node.StoragePools = {SAN("1", "a", "u", "of a"), SAN("2", "b", "u", "of b")};
    PutNode(node);
    node.StoragePools = sent;
    EXPECT_EQ(Pluck(PutAndGet().StoragePools, &StoragePool::Password), passwords) << what;
  }
}

TEST_F(NodeStoreTest, NetworkUUIDFollowsTheNetwork) {
  Node before = PutAndGet();
  const std::string lab = before.InternalNetworks.at(0).UUID;
  ASSERT_EQ(lab.size(), 36);

  // The stored network is renamed while a new one takes its old name in the same write. The UUID
  // has to go with the renamed network and not with the name.
  node.InternalNetworks[0].Name = "renamed";
  node.InternalNetworks.push_back({.Name = "lab", .Segment = 2});
  // "lan" comes with neither id nor UUID, so its name is what ties it to the stored network. "nat"
  // brings a UUID, which is stored as given.
  node.ExternalNetworks = {{.Name = "lan", .Kind = kNetworkUser},
                           {.UUID = "given", .Name = "nat", .Kind = kNetworkUser}};
  Node after = PutAndGet();
  EXPECT_EQ(after.InternalNetwork("renamed")->UUID, lab);
  EXPECT_NE(after.InternalNetwork("lab")->UUID, lab);
  EXPECT_THAT(after.InternalNetwork("lab")->ID, StartsWith("intnet-"));
  EXPECT_EQ(after.ExternalNetwork("lan")->UUID, before.ExternalNetwork("lan")->UUID);
  EXPECT_EQ(after.ExternalNetwork("nat")->UUID, "given");
}

TEST_F(NodeStoreTest, ConflictChangesNothing) {
  Node before = PutAndGet();
  node.Description = "changed";
  node.StoragePools = {};
  // The repeated segment must undo the new description and the removal of the pools as well, which
  // the comparison with `before` at the end shows.
  node.InternalNetworks.push_back({.Name = "same segment", .Segment = 1});
  EXPECT_THAT(nodes.PutNode(ctx, node), FailsAs(ErrConflict));

  // A stored name under another id is a conflict, not an update of the Node that holds the name.
  Node namesake{.ID = "other", .Name = node.Name};
  EXPECT_THAT(nodes.PutNode(ctx, namesake), FailsAs(ErrConflict));
  EXPECT_THAT(Must(nodes.ListNodes(ctx)), ElementsAre(before));
}

TEST_F(NodeStoreTest, NodeWithExecutionSpacesIsNotDeleted) {
  PutNode(node);
  Must(definitions.PutExecutionSpace(ctx, test::ValidS390XSpace()));
  Must(definitions.PutExecutionSpace(ctx, test::ValidS370Space()));
  Status refused = nodes.DeleteNode(ctx, node.ID);
  EXPECT_THAT(refused, FailsAs(ErrConflict));
  // The message gives the number of spaces in the way, and both are still there afterwards: a
  // refused deletion takes nothing with it.
  EXPECT_THAT(refused, FailsWith(HasSubstr("still has 2 Execution Space(s)")));
  EXPECT_EQ(Count("execution_spaces"), 2);
}

TEST_F(NodeStoreTest, SingleColumnWritesTouchOnlyTheirNode) {
  Node expected = PutAndGet();
  // The assignment inside the call updates the expected Node and hands the same value to the
  // store, so the two cannot drift apart.
  EXPECT_OK(nodes.SetNodeHostname(ctx, node.ID, expected.Host = "found.example"));
  EXPECT_OK(nodes.SetNodeManagement(ctx, node.ID, expected.ManagementAddress = "::1",
                                    expected.ManagementPort = 8676));

  // For an absent id these two setters succeed without writing, while the other calls report that
  // the Node is not found. The final comparison shows that the stored Node was left alone.
  EXPECT_OK(nodes.SetNodeHostname(ctx, "absent", "x"));
  EXPECT_OK(nodes.SetNodeManagement(ctx, "absent", "x", 1));
  EXPECT_THAT(nodes.PutNodeFacts(ctx, "absent", {}), FailsAs(ErrNotFound));
  EXPECT_THAT(nodes.DeleteNode(ctx, "absent"), FailsWith("not found: node absent"));
  EXPECT_THAT(nodes.GetNode(ctx, "absent"), FailsAs(ErrNotFound));
  EXPECT_EQ(Stored(), expected);
}

TEST_F(NodeStoreTest, UnreadableFactsAreDroppedButUnreadableOptionsAreReported) {
  PutNode(node);
  // The first text does not parse; the second does, but holds a number where an interface belongs.
  // Both read as empty lists, and the Node stays readable.
  Run("UPDATE nodes SET capabilities = 'not json', interfaces = '[1]'");
  EXPECT_THAT(Stored().Facts.Capabilities, IsEmpty());
  EXPECT_THAT(Stored().Facts.Interfaces, IsEmpty());
  // Damaged pool options fail the whole read, and the error names the pool.
  Run("UPDATE storage_pools SET options = '{'");
  EXPECT_THAT(nodes.GetNode(ctx, node.ID), FailsWith(StartsWith("the options of pool default: ")));
}

TEST_F(NodeStoreTest, ReadNeverMixesTwoVersionsWrittenByAnotherConnection) {
  // A Database of its own on the same file, so that the reads and writes meet in SQLite and not
  // inside one shared object.
  auto second_database = Must(Open(ctx, path));
  NodeStore writer(*second_database);
  auto write_version = [&](int version) {
    Node next = node;
    // The same number goes into the Node and into its first network. A read that took one from
    // version 4 and the other from version 5 would find two different texts.
    next.Description = next.InternalNetworks[0].Description = std::to_string(version);
    EXPECT_OK(writer.PutNode(ctx, next));
  };
  // Version 0 is written before the thread starts, so that the first read finds a Node.
  write_version(0);
  std::atomic<bool> done = false;
  // A jthread joins when it is destroyed, so a failed ASSERT in the loop below still waits for the
  // writer. `done` and the second database are declared earlier and outlive it.
  std::jthread writing([&] {
    for (int version = 1; version <= 100; ++version) write_version(version);
    done = true;
  });
  while (!done) {
    Node seen = Stored();
    ASSERT_EQ(seen.InternalNetworks.at(0).Description, seen.Description);
  }
}

}  // namespace
}  // namespace tormel::store
