#include "internal/runtime/reaper.h"

namespace tormel::runtime {

void Reaper::Adopt(Process child) {
  std::lock_guard lock(mutex_);
  watches_.remove_if([](const Watch& watch) { return watch.finished.load(); });
  Watch& watch = watches_.emplace_back();
  watch.thread = std::jthread([&watch, child = std::move(child)](std::stop_token stop) mutable {
    (void)child.Wait(Context(stop));
    watch.finished = true;
  });
}

}  // namespace tormel::runtime
