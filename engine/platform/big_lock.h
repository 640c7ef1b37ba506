#pragma once

#include <condition_variable>

// The big lock guards all device, channel and machine state. The main loop holds it while it runs
// callbacks; a processor takes it around whatever it shares with them.
namespace tormel::engine {

// Whether the calling thread holds the lock.
bool big_lock_held();

// Holds the lock for a scope. Does nothing when the thread holds it already.
class BigLockGuard {
 public:
  BigLockGuard();
  BigLockGuard(const BigLockGuard&) = delete;
  BigLockGuard& operator=(const BigLockGuard&) = delete;
  ~BigLockGuard();

 private:
  const bool taken_;
};

// Gives the lock up for a scope. Does nothing when the thread does not hold it.
class BigLockRelease {
 public:
  BigLockRelease();
  BigLockRelease(const BigLockRelease&) = delete;
  BigLockRelease& operator=(const BigLockRelease&) = delete;
  ~BigLockRelease();

 private:
  const bool released_;
};

// Gives the lock up until the condition is notified, or spuriously. REQUIRES: the lock is held.
void big_lock_wait(std::condition_variable& condition);

}  // namespace tormel::engine
