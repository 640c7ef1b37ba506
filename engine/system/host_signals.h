#pragma once

#include "engine/platform/main_loop.h"
#include "pkg/base/fd.h"

namespace tormel::engine {

// Turns SIGTERM and SIGINT into an orderly shutdown. Must be made before any other thread, which
// then inherits the blocked signals.
class HostSignals {
 public:
  HostSignals();

 private:
  void receive();

  const UniqueFd signals_;
  const FdWatch watch_;
};

}  // namespace tormel::engine
