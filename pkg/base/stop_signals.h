#pragma once

#include <thread>

#include "pkg/base/context.h"

namespace tormel {

// A program's root context, which SIGINT and SIGTERM end instead of killing the process. No signal
// is blocked for this, so children that libraries start inherit nothing unusual.
// REQUIRES: at most one exists at a time.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();

  const Context& context() const { return stop_.context(); }

 private:
  CancelSource stop_;
  std::thread watcher_;
};

}  // namespace tormel
