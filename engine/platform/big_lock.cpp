#include "engine/platform/big_lock.h"

#include <mutex>

namespace tormel::engine {
namespace {

std::mutex big_mutex;
thread_local bool held = false;

void lock() {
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
