/*
 * Keeps at most one console tap per Execution Space in a map, and notes on disk where the current
 * run's output begins. BeginRun has to come before the engine starts, while the log's size still
 * marks the end of the old output. StartConsoleTap later seeds a new tap from that offset.
 */
#include "internal/runtime/console_registry.h"

#include "pkg/base/file.h"
#include "pkg/base/text.h"

namespace tormel::runtime {

ConsoleRegistry::~ConsoleRegistry() {
  for (const auto& [id, tap] : taps_) tap->Stop();
}

Status ConsoleRegistry::BeginRun(const std::string& id) {
  StopConsoleTap(id);
  const Result<struct stat> log = StatFile(layout_.ConsoleLogPath(id));
  // Not synced: it matters only while the engine lives, and that does not survive the host.
  return WriteFile(layout_.ConsoleOffsetPath(id), fmt::format("{}\n", log.ok() ? log->st_size : 0));
}

uint64_t ConsoleRegistry::RunOffset(const std::string& id) const {
  // A missing or unreadable note gives 0, so the whole log then counts as the current run.
  const std::string noted = ReadFile(layout_.ConsoleOffsetPath(id)).value_or("");
  return ParseInt<uint64_t>(Trim(noted)).value_or(0);
}

Result<std::shared_ptr<ConsoleTap>> ConsoleRegistry::StartConsoleTap(
    const domain::ExecutionSpace& space, const domain::Runtime& record) {
  const std::string path = layout_.ConsoleSocketOf(space.ID, record);
  // Held throughout, so that nobody subscribes before the backlog is there.
  std::lock_guard lock(mutex_);
  std::shared_ptr<ConsoleTap>& tap = taps_[space.ID];
  if (tap && tap->path() == path) {
    tap->SetReplies(space.SystemLoad.AutoReply);
    return tap;
  }
  if (tap) tap->Stop();
  tap = std::make_shared<ConsoleTap>(path, log_);
  tap->seed(layout_.ConsoleLogPath(space.ID), RunOffset(space.ID));
  tap->SetReplies(space.SystemLoad.AutoReply);
  if (Status started = tap->Start(); !started.ok()) {
    // Looking up the tap has already put it in the map; left there, the next call would return it
    // as if it had started.
    taps_.erase(space.ID);
    return started.error();
  }
  return tap;
}

void ConsoleRegistry::StopConsoleTap(const std::string& id) {
  std::unique_lock lock(mutex_);
  const auto entry = taps_.extract(id);
  // Once extracted, the tap belongs to this call alone, so it can be stopped without holding up
  // other users of the registry.
  lock.unlock();
  if (entry) entry.mapped()->Stop();
}

}  // namespace tormel::runtime
