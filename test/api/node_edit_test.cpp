#include "internal/api/node_edit.h"

#include <thread>

#include "internal/store/errors.h"
#include "pkg/domain/problem_lines.h"
#include "test/api/api_node.h"
#include "test/support/expect.h"

namespace tormel::api {
namespace {

using test::Must;
using ::testing::HasSubstr;

// Two edits of different fields of one Node, each slow between its read and its write: without
// the Node's lock the later write drops the earlier change.
TEST(EditNodeTest, ConcurrentEditsOfOneNodeKeepEachChange) {
  APINode node;
  for (int round = 0; round < 20; ++round) {
    const std::string description = fmt::format("described in round {}", round);
    const std::string host = fmt::format("host{}.example", round);
    auto edit = [&](auto set) {
      return [&, set] {
        const Result<domain::Node> edited =
            EditNode(*node.server, node.ctx, node.node.ID, [&](domain::Node& n) -> Status {
              std::this_thread::sleep_for(2ms);
              set(n);
              return {};
            });
        EXPECT_OK(edited);
      };
    };
    std::thread a(edit([&](domain::Node& n) { n.Description = description; }));
    std::thread b(edit([&](domain::Node& n) { n.Host = host; }));
    a.join();
    b.join();
    const domain::Node stored = Must(node.stores.nodes.GetNode(node.ctx, node.node.ID));
    ASSERT_EQ(stored.Description, description) << "round " << round;
    ASSERT_EQ(stored.Host, host) << "round " << round;
  }
  EXPECT_EQ(node.server->node_locks().Size(), 0u);
}

// What a refused edit leaves: the stored Node as it was, and no lock held.
TEST(EditNodeTest, RefusedEditsWriteNothing) {
  APINode node;
  const domain::ExecutionSpace space = node.Define("linux1");
  const domain::Node before = Must(node.stores.nodes.GetNode(node.ctx, node.node.ID));

  struct Case {
    std::string name;
    std::function<Status(domain::Node&)> change;
    std::string failure;  // A part of the error's message.
  };
  const std::vector<Case> cases = {
      {"the change fails",
       [](domain::Node& n) -> Status {
         n.Description = "half done";
         return Error("the change gave up");
       },
       "the change gave up"},
      {"the Node is invalid",
       [](domain::Node& n) -> Status {
         n.Description = "no processors";
         n.TotalVCPUCapacity = 0;
         return {};
       },
       "allocatable_vcpus: must be at least 1"},
      {"a used pool goes",
       [](domain::Node& n) -> Status {
         n.StoragePools = {};
         return {};
       },
       "storage pool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<domain::Node> edited = EditNode(*node.server, node.ctx, node.node.ID, c.change);
    ASSERT_FALSE(edited.ok());
    std::string said = edited.error().message();
    for (const std::string& line : test::ProblemLines(Status(edited.error()))) said += "; " + line;
    EXPECT_THAT(said, HasSubstr(c.failure));
    EXPECT_EQ(Must(node.stores.nodes.GetNode(node.ctx, node.node.ID)), before);
    EXPECT_EQ(node.server->node_locks().Size(), 0u);
  }

  EXPECT_THAT(EditNode(*node.server, node.ctx, "node-unknown",
                       [](domain::Node&) -> Status {
                         ADD_FAILURE() << "changed a Node that does not exist";
                         return {};
                       }),
              test::FailsAs(store::ErrNotFound));
}

// Id, UUID and kind are the stored Node's whatever the change says; the rest is written.
TEST(EditNodeTest, KeepsIdentityAndWritesTheRest) {
  APINode node;
  const domain::Node before = Must(node.stores.nodes.GetNode(node.ctx, node.node.ID));
  const domain::Node edited =
      Must(EditNode(*node.server, node.ctx, node.node.ID, [](domain::Node& n) -> Status {
        n.ID = "node-other";
        n.UUID = "00000000-0000-4000-8000-000000000000";
        n.Kind = domain::kNodeRemote;
        n.Name = "renamed";
        return {};
      }));
  EXPECT_EQ(edited.ID, before.ID);
  EXPECT_EQ(edited.UUID, before.UUID);
  EXPECT_EQ(edited.Kind, before.Kind);
  EXPECT_EQ(edited.Name, "renamed");
  EXPECT_EQ(Must(node.stores.nodes.GetNode(node.ctx, before.ID)).Name, "renamed");
  EXPECT_THAT(node.stores.nodes.GetNode(node.ctx, "node-other"), test::FailsAs(store::ErrNotFound));
}

// Of two holders of the registration lock, the second waits for the first.
TEST(EditNodeTest, LocalRegistrationsTakeTurns) {
  APINode node;
  std::atomic<int> inside = 0;
  std::atomic<int> most = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      LockTable::Held held = HoldLocalRegistration(*node.server);
      most = std::max(most.load(), ++inside);
      std::this_thread::sleep_for(5ms);
      --inside;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(node.server->node_locks().Size(), 0u);
}

}  // namespace
}  // namespace tormel::api
