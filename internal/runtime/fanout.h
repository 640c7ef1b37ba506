#pragma once

#include <memory>
#include <vector>

#include "pkg/base/queue.h"

namespace tormel::runtime {

// The reading end of one subscriber's queue. Destroying it cancels the subscription; it may outlive
// its publisher.
template <class T>
class Subscription {
 public:
  explicit Subscription(std::shared_ptr<Queue<T>> queue) : queue_(std::move(queue)) {}
  Subscription(Subscription&&) noexcept = default;
  ~Subscription() { Cancel(); }

  // The next value; ErrQueueClosed once the subscription has ended and what was queued is read.
  Result<T> Take(const Context& ctx) { return queue_->Take(ctx); }

  // Safe from any thread, and more than once.
  void Cancel() {
    if (queue_) queue_->Close();
  }

 private:
  std::shared_ptr<Queue<T>> queue_;
};

// What happens to a subscriber whose queue is full.
enum class Overflow { kMissValue, kDropSubscriber };

// Hands each value to every subscriber without ever waiting for one.
// REQUIRES: external synchronisation. The subscriptions need none.
template <class T>
class Fanout {
 public:
  Fanout(size_t capacity, Overflow overflow) : capacity_(capacity), overflow_(overflow) {}
  Fanout(const Fanout&) = delete;
  Fanout& operator=(const Fanout&) = delete;
  ~Fanout() { Close(); }

  // After Close, the subscription has already ended.
  Subscription<T> Subscribe() {
    ForgetEnded();
    auto queue = queues_.emplace_back(std::make_shared<Queue<T>>(capacity_));
    if (closed_) queue->Close();
    return Subscription<T>(std::move(queue));
  }

  void Publish(const T& value) {
    for (const auto& queue : queues_) {
      if (!queue->Offer(value) && overflow_ == Overflow::kDropSubscriber) queue->Close();
    }
    ForgetEnded();
  }

  void Close() {
    closed_ = true;
    for (const auto& queue : queues_) queue->Close();
    queues_.clear();
  }

 private:
  void ForgetEnded() {
    std::erase_if(queues_, [](const auto& queue) { return queue->closed(); });
  }

  const size_t capacity_;
  const Overflow overflow_;
  std::vector<std::shared_ptr<Queue<T>>> queues_;
  bool closed_ = false;
};

}  // namespace tormel::runtime
