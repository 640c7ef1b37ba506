#pragma once

#include <mutex>
#include <string>

#include "internal/runtime/fanout.h"
#include "pkg/domain/states.h"

namespace tormel::runtime {

// What a lifecycle operation did to an Execution Space.
struct Change {
  Time At;
  std::string NodeID;
  std::string ExecutionSpaceID;
  domain::ObservedState Observed;
  domain::DesiredState Desired;
  std::string Reason;

  void Describe(json::Form& form);
};

// Carries changes to any number of listeners, from and to any thread. A listener that falls behind
// misses changes; the publisher never waits.
class Broker {
 public:
  static constexpr size_t kQueueCapacity = 32;

  Subscription<Change> Subscribe();

  // A change without a time gets the current one.
  void Publish(Change change);

 private:
  std::mutex mutex_;
  Fanout<Change> subscribers_{kQueueCapacity, Overflow::kMissValue};
};

}  // namespace tormel::runtime
