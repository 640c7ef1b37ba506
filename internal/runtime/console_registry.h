#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "internal/runtime/console_tap.h"
#include "internal/runtime/layout.h"

namespace tormel::runtime {

// Owns one tap per running Execution Space. Viewers may keep a tap for longer, but it stops when it
// leaves the registry, or with the registry. Safe from any thread.
class ConsoleRegistry {
 public:
  ConsoleRegistry(const Layout& layout, Logger log) : layout_(layout), log_(std::move(log)) {}
  ~ConsoleRegistry();

  // Call before starting an engine. It drops what is left of the previous run and notes on disk
  // where the new one begins in the console log, so that no tap, of this daemon or a later one,
  // answers the new guest for a question of the old.
  Status BeginRun(const std::string& id);

  // The Execution Space's tap, made if need be, with the definition's current auto-reply rules.
  Result<std::shared_ptr<ConsoleTap>> StartConsoleTap(const domain::ExecutionSpace& space,
                                                      const domain::Runtime& record);
  void StopConsoleTap(const std::string& id);

 private:
  uint64_t RunOffset(const std::string& id) const;

  const Layout& layout_;
  const Logger log_;

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ConsoleTap>> taps_;
};

}  // namespace tormel::runtime
