// Editing a definition while other operations change the same Execution Space.

#include <future>
#include <latch>

#include "test/api/execution_space_fixture.h"
#include "test/runtime/manager_peer.h"

namespace tormel::api {
namespace {

using test::Must;

// A body that changes the description only.
std::string Edited(const domain::ExecutionSpace& space, const std::string& description) {
  json::Value body = json::ToValue(space);
  body["description"] = description;
  return body.dump();
}

// The edit waits behind whoever holds the mutex and then starts from what that one left.
TEST_F(ExecutionSpaceAPI, UpdateStartsFromTheDefinitionAsStoredUnderTheMutex) {
  struct Case {
    std::string name;
    std::function<void(SpaceNode&)> meanwhile;
    int status;
    bool stored;  // Whether a definition is there afterwards.
  };
  const Case cases[] = {
      {"a deletion",
       [](SpaceNode& t) { Must(t.stores.definitions.DeleteExecutionSpace(t.ctx, "one")); }, 404,
       false},
      {"an activation's desired state",
       [](SpaceNode& t) {
         Must(t.stores.definitions.SetDesiredState(t.ctx, "one", domain::kDesiredActive));
       },
       200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpaceNode t;
    const domain::ExecutionSpace one = t.Stored("one", 1);
    runtime::KeyMutex& mutex = runtime::ManagerPeer::LockFor(*t.manager, "one");
    std::unique_lock held(mutex);
    auto update = std::async(std::launch::async, [&] {
      return t.Call("PUT", "/api/v1/execution-spaces/one", Edited(one, "edited"));
    });
    ASSERT_TRUE(test::Eventually([&] { return mutex.Waiting() > 0; }));
    c.meanwhile(t);
    held.unlock();

    const http::Recorder reply = update.get();
    ASSERT_EQ(reply.status(), c.status) << reply.body();
    const Result<domain::ExecutionSpace> after =
        t.stores.definitions.GetExecutionSpace(t.ctx, "one");
    ASSERT_EQ(after.ok(), c.stored);
    if (!c.stored) continue;
    EXPECT_EQ(after->Description, "edited");
    EXPECT_EQ(after->DesiredState, domain::kDesiredActive);
    EXPECT_EQ(Parse(reply)["desired_state"].get<std::string>(), "active");
  }
}

TEST_F(ExecutionSpaceAPI, AnUpdateBesideADeleteNeverBringsTheDefinitionBack) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const domain::ExecutionSpace one = Stored("one", 1);
    std::latch start(2);
    auto update = std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      return Call("PUT", "/api/v1/execution-spaces/one", Edited(one, "edited"));
    });
    auto deletion = std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      return Call("DELETE", "/api/v1/execution-spaces/one");
    });
    const http::Recorder updated = update.get();
    const http::Recorder deleted = deletion.get();
    ASSERT_EQ(deleted.status(), 204) << deleted.body();
    ASSERT_TRUE(updated.status() == 200 || updated.status() == 404) << updated.body();
    ASSERT_FALSE(stores.definitions.GetExecutionSpace(ctx, "one").ok())
        << "the update answered " << updated.status();
  }
}

TEST_F(ExecutionSpaceAPI, AnUpdateBesideAnActivationKeepsItDesiredActive) {
  const domain::ExecutionSpace one = Stored("one", 1);
  dir.Write("pool/one.ckd", runtime::BlankEckdVolume(10));
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::latch start(2);
    auto update = std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      return Call("PUT", "/api/v1/execution-spaces/one", Edited(one, fmt::format("r{}", round)));
    });
    auto activation = std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      return manager->Activate(ctx, kActor, "one");
    });
    const http::Recorder updated = update.get();
    ASSERT_OK(activation.get());
    ASSERT_EQ(updated.status(), 200) << updated.body();
    const domain::ExecutionSpace stored = Definition("one");
    EXPECT_EQ(stored.DesiredState, domain::kDesiredActive);
    EXPECT_EQ(stored.Description, fmt::format("r{}", round));
    ASSERT_OK(manager->Deactivate(ctx, kActor, "one", /*force=*/true));
    ASSERT_EQ(Definition("one").DesiredState, domain::kDesiredInactive);
  }
}

}  // namespace
}  // namespace tormel::api
