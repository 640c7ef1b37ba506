/*
 * Checks that a full queue costs only its own listener, that cancelling closes a queue behind what
 * it still holds, and that a given time is left alone.
 */
#include "internal/runtime/broker.h"

#include "pkg/base/json_form.h"
#include "test/support/expect.h"

namespace tormel::runtime {
namespace {

using namespace test;

TEST(Broker, AStalledSubscriberMissesChangesAndHoldsUpNobody) {
  Broker broker;
  Subscription<Change> stalled = broker.Subscribe();
  Subscription<Change> prompt = broker.Subscribe();
  for (int i = 0; i < 1000; ++i) {
    broker.Publish({.Reason = std::to_string(i)});
    // Taking each change at once keeps this queue from filling, however far the other one falls
    // behind.
    ASSERT_EQ(Must(prompt.Take(Patiently())).Reason, std::to_string(i));
  }
  // A full queue misses the newer changes, not the older ones: 0 to 31 are kept and 32 to 999 are
  // lost.
  for (int i = 0; i < 32; ++i) ASSERT_EQ(Must(stalled.Take(Patiently())).Reason, std::to_string(i));

  // It is still subscribed, and cancelling keeps what was queued.
  broker.Publish({.Reason = "caught up"});
  stalled.Cancel();
  // Cancelling twice must do no harm.
  stalled.Cancel();
  broker.Publish({.Reason = "too late"});
  EXPECT_EQ(Must(stalled.Take(Patiently())).Reason, "caught up");
  EXPECT_THAT(stalled.Take(Patiently()), FailsAs(ErrQueueClosed));
}

TEST(Broker, StampsOnlyAChangeWithoutATime) {
  Broker broker;
  Subscription<Change> changes = broker.Subscribe();
  const Time before = Time::Now();
  broker.Publish({});
  broker.Publish({.At = Time::FromUnix(60, 500'000'000),
                  .ExecutionSpaceID = "es-1",
                  .Observed = domain::kObservedPaused});

  EXPECT_GE(Must(changes.Take(Patiently())).At, before);
  EXPECT_EQ(
      json::Encode(Must(changes.Take(Patiently()))),
      R"({"at":"1970-01-01T00:01:00.5Z","execution_space_id":"es-1","observed_state":"paused"})");
}

}  // namespace
}  // namespace tormel::runtime
