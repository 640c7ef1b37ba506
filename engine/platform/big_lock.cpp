#include "engine/platform/big_lock.h"

#include <mutex>

namespace tormel::engine {
namespace {

std::mutex big_mutex;
// Held by the next in line, so that the lock cannot be given up and taken back over its head. A
// guest that starts one channel program after another would otherwise shut the main loop out.
std::mutex turnstile;
thread_local bool held = false;

void lock() {
  const std::lock_guard next_in_line(turnstile);
  big_mutex.lock();
  held = true;
}

void unlock() {
  held = false;
  big_mutex.unlock();
}

}  // namespace

bool big_lock_held() { return held; }

BigLockGuard::BigLockGuard() : taken_(!held) {
  if (taken_) lock();
}

BigLockGuard::~BigLockGuard() {
  if (taken_) unlock();
}

BigLockRelease::BigLockRelease() : released_(held) {
  if (released_) unlock();
}

BigLockRelease::~BigLockRelease() {
  if (released_) lock();
}

void big_lock_wait(std::condition_variable& condition) {
  std::unique_lock adopted(big_mutex, std::adopt_lock);
  condition.wait(adopted);
  adopted.release();
}

}  // namespace tormel::engine
