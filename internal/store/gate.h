#pragma once

#include <condition_variable>
#include <mutex>

#include "pkg/base/context.h"
#include "pkg/base/result.h"

namespace tormel::store {

// Lets a fixed number of callers in at once; the others wait, for as long as their context lasts.
class Gate {
 public:
  explicit Gate(int slots) : free_slots_(slots) {}

  // A caller whose context has already ended is never let in.
  Status Enter(const Context& ctx) {
    TRY(ctx.Check());
    std::unique_lock lock(mutex_);
    TRY(ctx.Wait(slot_freed_, lock, [this] { return free_slots_ > 0; }));
    --free_slots_;
    return {};
  }

  void Leave() {
    std::lock_guard lock(mutex_);
    ++free_slots_;
    slot_freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any slot_freed_;
  int free_slots_;
};

}  // namespace tormel::store
