#pragma once

#include <map>
#include <mutex>
#include <string>

namespace tormel::runtime {

// One mutex per key, made on first use and never removed.
class LockTable {
 public:
  std::mutex& LockFor(const std::string& key) {
    std::lock_guard lock(mutex_);
    return locks_[key];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::mutex> locks_;
};

}  // namespace tormel::runtime
