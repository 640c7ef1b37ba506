// A creation racing the removal of a pool or network it uses: one of them wins, never both, and no stored
// definition is left naming a pool the Node no longer has.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "test/api/execution_space_fixture.h"

namespace tormel::api {
namespace {

using test::Must;

constexpr int kRounds = 60;
constexpr std::string_view kPool = "race";
constexpr std::string_view kNetwork = "racenet";

// What the creation uses and how it is taken away.
struct Remover {
  std::string name;
  std::function<http::Recorder(SpaceNode&)> add;
  std::function<void(json::Value&)> use;
  std::function<http::Recorder(SpaceNode&)> remove;
  int removed;  // The status of a removal that took place.
  int refused;  // The status of a removal refused because the definition uses what it removes.
};

// Every pool and network a stored definition of the Node names is one of the Node's.
void ExpectAllKnown(SpaceNode& t, int round) {
  const domain::Node node = Must(t.stores.nodes.GetNode(t.ctx, t.node.ID));
  for (const domain::ExecutionSpace& space :
       Must(t.stores.definitions.ListExecutionSpaces(t.ctx, t.node.ID))) {
    for (const domain::DeviceAssignment& device : space.Devices) {
      EXPECT_NE(node.Pool(device.Pool), nullptr)
          << "round " << round << ": " << space.Name << " names pool " << device.Pool;
    }
    for (const domain::NetworkAssignment& adapter : space.Networks) {
      if (adapter.Scope != domain::kScopeInternal) continue;
      EXPECT_NE(node.InternalNetwork(adapter.Network), nullptr)
          << "round " << round << ": " << space.Name << " names network " << adapter.Network;
    }
  }
}

// Rounds of a creation on the pool beside `remover`; an assertion ends only this remover's rounds.
void Race(const Remover& remover) {
  SpaceNode t;
  int created_rounds = 0;
  int removed_rounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    const http::Recorder added = remover.add(t);
    ASSERT_EQ(added.status(), 201) << "round " << round << ": " << added.body();

    json::Value body = SpaceNode::Body(fmt::format("racer{}", round));
    remover.use(body);
    std::atomic<int> ready = 0;
    auto start = [&] {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
    };
    http::Recorder created;
    http::Recorder removed;
    std::thread creator([&] {
      start();
      created = t.Create(body);
    });
    std::thread remove([&] {
      start();
      // The removal is quicker than the creation: starting it later round by round moves it
      // across the creation's whole run.
      std::this_thread::sleep_for(std::chrono::microseconds(round % 20 * 100));
      removed = remover.remove(t);
    });
    creator.join();
    remove.join();

    const bool was_created = created.status() == 201;
    const bool was_removed = removed.status() == remover.removed;
    ASSERT_NE(was_created, was_removed)
        << "round " << round << ": creation " << created.status() << " " << created.body()
        << "; removal " << removed.status() << " " << removed.body();
    // The loser is refused, not failed.
    ASSERT_EQ(was_created ? removed.status() : created.status(),
              was_created ? remover.refused : 400)
        << "round " << round << ": " << (was_created ? removed.body() : created.body());
    ExpectAllKnown(t, round);

    if (was_created) {
      ++created_rounds;
      const std::string id = SpaceNode::Parse(created)["id"].get<std::string>();
      const http::Recorder deleted = t.Call("DELETE", "/api/v1/execution-spaces/" + id);
      ASSERT_EQ(deleted.status(), 204) << deleted.body();
      ASSERT_EQ(remover.remove(t).status(), remover.removed);
    } else {
      ++removed_rounds;
    }
  }
  // How often each side won, for whoever reads the test's report.
  ::testing::Test::RecordProperty(remover.name, fmt::format("{} created, {} removed", created_rounds,
                                           removed_rounds));
  EXPECT_EQ(t.server->node_locks().Size(), 0u);
}

TEST(ExecutionSpaceCreationRace, CreationAndPoolRemovalNeverBothSucceed) {
  const auto add_pool = [](SpaceNode& t) {
    Must(MakeDirs(t.dir.Path("race")));
    return t.Call("POST", "/api/v1/nodes/" + t.node.ID + "/storage-pools",
                  fmt::format(R"({{"name":"{}","path":"{}"}})", kPool, t.dir.Path("race")));
  };
  const auto use_pool = [](json::Value& body) { body["devices"][0]["pool"] = std::string(kPool); };
  const Remover removers[] = {
      {"the pool's deletion", add_pool, use_pool,
       [](SpaceNode& t) {
         return t.Call("DELETE", "/api/v1/nodes/" + t.node.ID + "/storage-pools/" +
                                     std::string(kPool));
       },
       204, 400},
      {"a Node edit that leaves the pool out", add_pool, use_pool,
       [](SpaceNode& t) {
         std::vector<domain::StoragePool> pools =
             Must(t.stores.nodes.GetNode(t.ctx, t.node.ID)).StoragePools;
         std::erase_if(pools, [](const auto& pool) { return pool.Name == kPool; });
         json::Value body = json::Value::object();
         body["storage_pools"] = json::ToValue(pools);
         return t.Call("PATCH", "/api/v1/nodes/" + t.node.ID, body.dump());
       },
       200, 400},
      {"an internal network's deletion",
       [](SpaceNode& t) {
         return t.Call("POST", "/api/v1/nodes/" + t.node.ID + "/networks",
                       fmt::format(R"({{"type":"internal","name":"{}"}})", kNetwork));
       },
       [](json::Value& body) {
         body["networks"][0]["scope"] = "internal";
         body["networks"][0]["network"] = std::string(kNetwork);
       },
       [](SpaceNode& t) {
         const domain::Node node = Must(t.stores.nodes.GetNode(t.ctx, t.node.ID));
         const domain::InternalNetwork* network = node.InternalNetwork(kNetwork);
         return t.Call("DELETE", "/api/v1/networks/" + (network ? network->UUID : "gone"));
       },
       204, 409},
  };
  for (const Remover& remover : removers) {
    SCOPED_TRACE(remover.name);
    Race(remover);
  }
}

// Two creations asking for one id: the store's write would let the later replace the earlier.
TEST(ExecutionSpaceCreationRace, OfTwoCreationsOfOneIdTheSecondIsRefused) {
  SpaceNode t;
  for (int round = 0; round < 30; ++round) {
    const std::string id = fmt::format("twin-{}", round);
    std::atomic<int> ready = 0;
    http::Recorder replies[2];
    std::vector<std::thread> creators;
    for (int i = 0; i < 2; ++i) {
      creators.emplace_back([&, i] {
        json::Value body = SpaceNode::Body(fmt::format("twin{}-{}", i, round));
        body["id"] = id;
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        replies[i] = t.Create(body);
      });
    }
    for (std::thread& creator : creators) creator.join();

    const int winner = replies[0].status() == 201 ? 0 : 1;
    ASSERT_EQ(replies[winner].status(), 201) << replies[winner].body();
    ASSERT_EQ(replies[1 - winner].status(), 409)
        << "round " << round << ": " << replies[1 - winner].body();
    EXPECT_EQ(Must(t.stores.definitions.GetExecutionSpace(t.ctx, id)).Name,
              fmt::format("twin{}-{}", winner, round));
  }
}

}  // namespace
}  // namespace tormel::api
