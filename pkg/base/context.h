#pragma once

#include <any>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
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

  // A context that also carries `value`, which hides an earlier one of its type. For facts about
  // a request, such as who makes it, that must reach code beyond a fixed interface.
  template <class T>
  [[nodiscard]] Context WithValue(T value) const {
    Context child = *this;
    child.values_ = std::make_shared<const Carried>(Carried{std::move(value), values_});
    return child;
  }

  // Null when the context carries none.
  template <class T>
  const T* Value() const {
    for (const Carried* carried = values_.get(); carried; carried = carried->earlier.get()) {
      if (const T* value = std::any_cast<T>(&carried->value)) return value;
    }
    return nullptr;
  }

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

  struct Carried {
    std::any value;
    std::shared_ptr<const Carried> earlier;
  };

  std::stop_token stop_;
  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<const Carried> values_;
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
