#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace tormel::runtime {

// A mutex that counts the threads waiting for it, so that a test can tell that a rival operation
// has really arrived behind the one that holds it.
class KeyMutex {
 public:
  void lock() {
    waiting_++;
    mutex_.lock();
    waiting_--;
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

  // Includes a thread that is about to take the mutex unopposed.
  int Waiting() const { return waiting_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<int> waiting_ = 0;
};

// One mutex per key, made on first use and never removed.
class LockTable {
 public:
  KeyMutex& LockFor(const std::string& key) {
    std::lock_guard lock(mutex_);
    return locks_[key];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, KeyMutex> locks_;
};

}  // namespace tormel::runtime
