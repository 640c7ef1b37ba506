#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "internal/runtime/engine_probes.h"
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
  // Remembers `mips` as the rating of the manager's engine file, as a measurement would. False
  // when that file cannot be named.
  static bool SeedRating(Manager& manager, double mips) {
    ProcessorRating& rating = manager.rating_;
    const std::optional<std::string> key = EngineKey(rating.settings_.Engine);
    if (!key) return false;
    const std::lock_guard lock(rating.mutex_);
    rating.cache_[*key] = mips;
    return true;
  }
};

}  // namespace tormel::runtime
