/*
 * Hands out one mutex per key: Lock counts the caller in and waits, and the Held it returns calls
 * Release at its end.
 */
#include "internal/api/lock_table.h"

namespace tormel::api {

LockTable::Held::~Held() {
  if (table_) table_->Release(key_);
}

LockTable::Held LockTable::Lock(std::string_view key) {
  Entry* entry;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) {
      found = entries_.emplace(std::string(key), std::make_unique<Entry>()).first;
    }
    entry = found->second.get();
    ++entry->users;  // Keeps the entry while this caller waits outside the table's mutex.
  }
  // Waiting with mutex_ held would deadlock, since Release needs mutex_ to unlock the entry.
  entry->mutex.lock();
  return Held(this, std::string(key));
}

void LockTable::Release(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  // Unlocking comes first because the erase may destroy this mutex.
  found->second->mutex.unlock();
  if (--found->second->users == 0) entries_.erase(found);
}

size_t LockTable::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tormel::api
