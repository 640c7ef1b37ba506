#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "pkg/base/duration.h"
#include "pkg/base/result.h"

namespace tormel {

inline constexpr ErrorClass ErrCanceled{"context canceled"};
inline constexpr ErrorClass ErrDeadlineExceeded{"context deadline exceeded"};

// A cancellation signal with an optional deadline, handed down to everything that may wait.
// The default context never ends.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  Context() = default;
  explicit Context(std::stop_token stop) : stop_(std::move(stop)) {}

  // A context that also ends after `timeout`; an earlier deadline stays.
  [[nodiscard]] Context WithTimeout(Duration timeout) const;

  // ErrCanceled or ErrDeadlineExceeded once the context has ended.
  Status Check() const;
  bool Done() const { return !Check().ok(); }

  // Fails as soon as the context ends.
  Status Sleep(Duration duration) const;

  // Waits, with `lock` held on entry and return, until `ready()` or the context ends.
  template <class Lock, class Predicate>
  Status Wait(std::condition_variable_any& changed, Lock& lock, Predicate ready) const {
    bool satisfied = deadline_ ? changed.wait_until(lock, stop_, *deadline_, ready)
                               : changed.wait(lock, stop_, ready);
    return satisfied ? Status() : Check();
  }

  const std::stop_token& stop_token() const { return stop_; }
  std::optional<Clock::time_point> deadline() const { return deadline_; }

 private:
  friend class CancelSource;

  std::stop_token stop_;
  std::optional<Clock::time_point> deadline_;
};

// Owns a context that ends with its parent, on Cancel, or when the source is destroyed.
class CancelSource {
 public:
  explicit CancelSource(const Context& parent = {});
  ~CancelSource() { Cancel(); }

  const Context& context() const { return context_; }
  void Cancel() { source_.request_stop(); }

 private:
  std::stop_source source_;
  Context context_;
  std::stop_callback<std::function<void()>> follow_parent_;
};

}  // namespace tormel
