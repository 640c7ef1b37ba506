#pragma once

#include <string>

#include "internal/runtime/lock_table.h"
#include "internal/runtime/manager.h"

namespace tormel::runtime {

// What tests may do to a manager and its callers may not: talk to an engine without taking its
// Execution Space's mutex, and hold that mutex from outside.
class ManagerPeer {
 public:
  static Result<EngineConnection> Monitor(const Manager& manager, const Context& ctx,
                                          const std::string& id) {
    return manager.engines_.Monitor(ctx, id);
  }
  static KeyMutex& LockFor(Manager& manager, const std::string& key) {
    return manager.LockFor(key);
  }
};

}  // namespace tormel::runtime
