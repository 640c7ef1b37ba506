#pragma once

#include <system_error>
#include <thread>
#include <utility>

#include "pkg/base/error.h"
#include "pkg/base/result.h"

namespace tormel {

// Starts a thread (std::jthread unless told otherwise) with the constructor's arguments. The
// system may refuse one, for want of memory or under a limit on processes: that comes back as an
// error, where the constructor would throw std::system_error past callers that report failures as
// results.
template <class Thread = std::jthread, class... Args>
Result<Thread> StartThread(Args&&... args) {
  try {
    return Thread(std::forward<Args>(args)...);
  } catch (const std::system_error& refused) {
    return Errorf("starting a thread: {}", refused.what());
  }
}

}  // namespace tormel
