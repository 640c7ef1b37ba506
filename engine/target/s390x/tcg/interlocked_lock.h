#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>

// Interlocked updates are host atomics, but COMPARE AND SWAP AND STORE makes two stores that no
// other processor may see apart. So every interlocked update holds the lock of the quadword it
// updates, and CSST holds those of both its operands: an interlocked update of either waits until
// both are stored. The locks are few and shared by every processor of the process; they are held
// only around the host's own accesses, never while an exception or another lock may be taken.
namespace tormel::engine::s390x {

namespace interlocked {
struct alignas(64) Stripe {
  std::atomic<bool> held = false;
};
inline constexpr size_t kStripes = 512;
inline std::array<Stripe, kStripes> stripes;
}  // namespace interlocked

class InterlockedLock {
 public:
  explicit InterlockedLock(const void* operand) : InterlockedLock(operand, operand) {}
  InterlockedLock(const void* first, const void* second)
      : first_(stripe_of(first)), second_(stripe_of(second)) {
    if (first_ > second_) std::swap(first_, second_);  // one order, so two CSSTs cannot deadlock
    take(first_);
    if (second_ != first_) take(second_);
  }
  InterlockedLock(const InterlockedLock&) = delete;
  InterlockedLock& operator=(const InterlockedLock&) = delete;
  ~InterlockedLock() {
    if (second_ != first_) stripes_[second_].held.store(false, std::memory_order_release);
    stripes_[first_].held.store(false, std::memory_order_release);
  }

 private:
  static constexpr size_t kStripes = interlocked::kStripes;
  static constexpr auto& stripes_ = interlocked::stripes;

  // Operands are at most a quadword and aligned on their length, so each lies in one quadword.
  static size_t stripe_of(const void* host) {
    return (reinterpret_cast<uintptr_t>(host) >> 4) % kStripes;
  }

  static void take(size_t stripe) {
    std::atomic<bool>& held = stripes_[stripe].held;
    for (unsigned spins = 0; held.exchange(true, std::memory_order_acquire);) {
      while (held.load(std::memory_order_relaxed)) {
        // A holder that the host has preempted is not hurried by spinning.
        if (++spins % 1024 == 0) std::this_thread::yield();
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
      }
    }
  }

  size_t first_;
  size_t second_;
};

}  // namespace tormel::engine::s390x
