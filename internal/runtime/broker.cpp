/*
 * Stamps changes and hands them to the subscribers' queues under one mutex, which also covers
 * subscribing.
 */
#include "internal/runtime/broker.h"

#include "pkg/base/json_form.h"

namespace tormel::runtime {

void Change::Describe(json::Form& form) {
  form.Field("at", At);
  form.OmitEmpty("node_id", NodeID);
  form.Field("execution_space_id", ExecutionSpaceID);
  form.Field("observed_state", Observed);
  form.OmitEmpty("desired_state", Desired);
  form.OmitEmpty("reason", Reason);
}

Subscription<Change> Broker::Subscribe() {
  std::lock_guard lock(mutex_);
  return subscribers_.Subscribe();
}

void Broker::Publish(Change change) {
  // This happens before the lock is taken, so changes from concurrent publishers may be queued in
  // another order than their times.
  if (change.At.IsZero()) change.At = Time::Now();
  std::lock_guard lock(mutex_);
  subscribers_.Publish(change);
}

}  // namespace tormel::runtime
