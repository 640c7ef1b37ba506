#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/base/time.h"

namespace tormel::api {

inline constexpr Duration kFailureWindow = 10min;
inline constexpr Duration kLockTime = 5min;
inline constexpr int kFailuresToLock = 5;

// Failed sign-ins per key ("user:<name>", "addr:<address>"). Safe on any thread.
class LoginLimiter {
 public:
  // The latest end of a lock among `keys` that lasts beyond `now`.
  std::optional<Time> Locked(Time now, const std::vector<std::string>& keys) const;
  // Records a failure under every key; true when that locked one of them.
  bool Fail(Time now, const std::vector<std::string>& keys);
  void Succeed(const std::string& key);
  // Drops failures that no longer count and entries that hold nothing.
  void Prune(Time now);
  size_t size() const;

 private:
  struct Attempts {
    std::vector<Time> failures;
    Time locked_until;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Attempts> attempts_;
};

// One sign-in at a time per user key; others wait for their turn.
class LoginTurns {
 public:
  class Turn {
   public:
    Turn(LoginTurns& turns, std::string key);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    LoginTurns& turns_;
    std::string key_;
  };

 private:
  struct State {
    std::mutex mutex;
    int holders = 0;
  };
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<State>> states_;
};

}  // namespace tormel::api
