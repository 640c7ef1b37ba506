/*
 * Checks how a listen address becomes the Node's management endpoint, and how the first storage
 * pool is made, recorded or refused. The pool tests run EnsureDefaultPool against the fixture's
 * stores and real directories, then read the Node back, so that they compare the stored state as
 * well as the copy in memory.
 */
#include "internal/daemon/daemon.h"

#include <sys/stat.h>

#include "internal/store/store_fixture.h"
#include "pkg/base/file.h"
#include "pkg/domain/storage_pool.h"

namespace tormel::daemon {
namespace {

using test::FailsWith;
using test::Must;
using ::testing::HasSubstr;

TEST(ManagementEndpointTest, ReachesTheOwnAPI) {
  struct Case {
    std::string listen;
    std::string host;
    uint16_t port;
  };
  // Host and port fail separately: 65536 is one above the largest 16-bit number, so the port
  // becomes 0 and the host stays, while an address that cannot be split loses both.
  const std::vector<Case> cases = {
      {"127.0.0.1:8676", "127.0.0.1", 8676},
      {":8676", "127.0.0.1", 8676},
      {"0.0.0.0:443", "127.0.0.1", 443},
      {"[::]:8676", "::1", 8676},
      {"[::1]:9", "::1", 9},
      {"[fd00::5]:80", "fd00::5", 80},
      {"vm1.example:8676", "vm1.example", 8676},
      {"10.0.0.1:http", "10.0.0.1", 0},
      {"10.0.0.1:65536", "10.0.0.1", 0},
      {"10.0.0.1:", "10.0.0.1", 0},
      {"nocolon", "", 0},
      {"::1:80", "", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    const Endpoint endpoint = ManagementEndpoint(c.listen);
    EXPECT_EQ(endpoint.Host, c.host);
    EXPECT_EQ(endpoint.Port, c.port);
  }
}

class DefaultPoolTest : public store::StoreFixture {
 protected:
  // The Node is stored without pools and read back, so the tests start from the copy the store
  // returns.
  DefaultPoolTest() {
    node = test::ValidNode(dir.Path("pool"));
    node.StoragePools.clear();
    PutNode(node);
    node = Must(nodes.GetNode(ctx, node.ID));
    domain::ProtectPaths({dir.Path("state")});
  }
  // The protected paths are set through a free function and not held by the fixture, so they are
  // cleared for the tests that follow.
  ~DefaultPoolTest() override { domain::ProtectPaths({}); }

  Result<bool> Ensure(const std::string& directory) {
    return EnsureDefaultPool(ctx, nodes, audit, node, directory, &layout);
  }

  domain::Node node;
  const domain::StateLayout layout{dir.Path("state")};
};

TEST_F(DefaultPoolTest, CreatesTheLocalPoolOnce) {
  // The trailing slash must be gone from the stored path checked below.
  EXPECT_TRUE(Must(Ensure(dir.Path("pools/local/") + "/")));
  struct stat st = Must(StatFile(dir.Path("pools/local")));
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  const domain::Node stored = Must(nodes.GetNode(ctx, node.ID));
  ASSERT_EQ(stored.StoragePools.size(), 1u);
  EXPECT_EQ(stored.StoragePools[0].Name, "local");
  EXPECT_EQ(stored.StoragePools[0].Kind, domain::kPoolDir);
  EXPECT_EQ(stored.StoragePools[0].Path, dir.Path("pools/local"));
  EXPECT_TRUE(stored.StoragePools[0].ID.starts_with("pool")) << stored.StoragePools[0].ID;
  const auto events = Must(audit.ListAudit(ctx, stored.StoragePools[0].ID, 10));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Actor, "tormeld");
  EXPECT_EQ(events[0].Action, "create-storage-pool");
  EXPECT_EQ(events[0].SubjectKind, "storage-pool");
  EXPECT_EQ(events[0].Outcome, "success");
  EXPECT_EQ(events[0].Detail, "dir local on " + node.Name + ", at first start (-default-pool)");

  // A Node with a pool gets none, and nothing is made.
  node = stored;
  EXPECT_FALSE(Must(Ensure(dir.Path("elsewhere"))));
  EXPECT_FALSE(FileExists(dir.Path("elsewhere")));
  EXPECT_EQ(Must(nodes.GetNode(ctx, node.ID)).StoragePools.size(), 1u);
}

TEST_F(DefaultPoolTest, RefusesWhatCannotHoldAPool) {
  // An empty directory means no pool is wanted: the answer is false, not an error.
  EXPECT_FALSE(Must(Ensure("")));
  // Cleaning comes before the check, so "pools/.." folds away and the message names "here".
  EXPECT_THAT(Ensure("pools/../here/"), FailsWith("\"here\" is not an absolute path"));

  // Inside the state directory: made, then refused by the Node's rules, and not stored.
  const Result<bool> inside = Ensure(dir.Path("state/pool"));
  ASSERT_FALSE(inside.ok());
  EXPECT_TRUE(FileExists(dir.Path("state/pool")));
  // The copy in memory must have lost the refused pool too, not just the store.
  EXPECT_TRUE(node.StoragePools.empty());
  EXPECT_TRUE(Must(nodes.GetNode(ctx, node.ID)).StoragePools.empty());
}

}  // namespace
}  // namespace tormel::daemon
