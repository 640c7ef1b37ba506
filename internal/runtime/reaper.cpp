#include "internal/runtime/reaper.h"

#include <memory>

#include "pkg/base/thread.h"

namespace tormel::runtime {

Status Reaper::Adopt(Process& child) {
  std::lock_guard lock(mutex_);
  watches_.remove_if([](const Watch& watch) { return watch.finished.load(); });
  Watch& watch = watches_.emplace_back();
  // Shared, so that the child is not lost with a thread that never started.
  auto held = std::make_shared<Process>(std::move(child));
  Result<std::jthread> thread = StartThread([&watch, held](std::stop_token stop) {
    // Ends with the child or with the reaper: either way nobody is waiting for the answer.
    [[maybe_unused]] const Result<ExitStatus> reaped = held->Wait(Context(stop));
    watch.finished = true;
  });
  if (!thread.ok()) {
    watches_.pop_back();
    child = std::move(*held);
    return thread.error();
  }
  watch.thread = std::move(*thread);
  return {};
}

}  // namespace tormel::runtime
