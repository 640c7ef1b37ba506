#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "pkg/base/context.h"

namespace tormel::rootsock {

// Limits how many operations a service carries out at once.
class Slots {
 public:
  static constexpr size_t kCapacity = 4;

  // Gives the slot back when it goes.
  class Slot {
   public:
    Slot(Slot&& other) noexcept
        : slots_(std::exchange(other.slots_, nullptr)), subject_(std::move(other.subject_)) {}
    ~Slot();

   private:
    friend class Slots;
    Slot(Slots& slots, std::string subject) : slots_(&slots), subject_(std::move(subject)) {}

    Slots* slots_;
    std::string subject_;
  };

  // Waits for a slot until the context ends. Operations that name the same `subject` also take
  // turns, and hold no slot while they wait for theirs.
  Result<Slot> Take(const Context& ctx, const std::string& subject = {});

 private:
  std::mutex mutex_;
  std::condition_variable_any freed_;
  std::multiset<std::string> subjects_;  // One for each slot in use.
};

}  // namespace tormel::rootsock
