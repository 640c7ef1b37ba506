#pragma once

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include "pkg/base/process.h"
#include "pkg/base/result.h"

namespace tormel::runtime {

// The only waiter for the daemon's long-lived children: one thread per child, which reaps it and
// does nothing else. Destruction ends the threads and leaves the children running.
class Reaper {
 public:
  // Takes the child unless its thread cannot be started: then the child stays with the caller.
  Status Adopt(Process& child);

 private:
  struct Watch {
    std::atomic<bool> finished = false;
    std::jthread thread;
  };

  std::mutex mutex_;
  std::list<Watch> watches_;
};

}  // namespace tormel::runtime
