#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "pkg/base/context.h"

namespace tormel {

inline constexpr ErrorClass ErrQueueClosed{"queue closed"};

// A bounded first-in, first-out hand-over between threads. Producers never block. After Close,
// readers still get what was queued and then see the end.
template <class T>
class Queue {
 public:
  explicit Queue(size_t capacity) : capacity_(capacity) {}

  // False when the queue is full or closed.
  bool Offer(T value) {
    std::lock_guard lock(mutex_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    changed_.notify_one();
    return true;
  }

  // The next value; ErrQueueClosed at the end, or the context's error.
  Result<T> Take(const Context& ctx) {
    std::unique_lock lock(mutex_);
    TRY(ctx.Wait(changed_, lock, [this] { return closed_ || !items_.empty(); }));
    if (items_.empty()) return ErrQueueClosed;
    return PopFront();
  }

  // The next value if there is one right now.
  std::optional<T> Poll() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    return PopFront();
  }

  // May be called more than once.
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  T PopFront() {
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace tormel
