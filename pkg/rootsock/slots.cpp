/*
 * Counts running operations by keeping one subject per slot in a multiset, guarded by the mutex.
 */
#include "pkg/rootsock/slots.h"

namespace tormel::rootsock {

Slots::Slot::~Slot() {
  if (!slots_) return;
  std::lock_guard lock(slots_->mutex_);
  // Erasing by value would free every slot with an equal subject, such as all the unnamed ones.
  slots_->subjects_.erase(slots_->subjects_.find(subject_));
  // Wakes all, since a single waiter might still be blocked by its subject.
  slots_->freed_.notify_all();
}

Result<Slots::Slot> Slots::Take(const Context& ctx, const std::string& subject) {
  std::unique_lock lock(mutex_);
  TRY(ctx.Wait(freed_, lock, [&] {
    return subjects_.size() < kCapacity && (subject.empty() || !subjects_.contains(subject));
  }));
  subjects_.insert(subject);
  return Slot(*this, subject);
}

}  // namespace tormel::rootsock
